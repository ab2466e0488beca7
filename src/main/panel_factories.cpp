#include "panel_factories.h"

std::vector<PanelFactory> panel_factories()
{
    return {};
}
