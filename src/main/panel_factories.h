#pragma once

#include "child_face_control.h"

#include <vector>

// The program's working panels, in index order.
std::vector<PanelFactory> panel_factories();
