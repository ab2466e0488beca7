#pragma once

#include "resource_control.h"
#include "source_root.h"

// The program's own icon and document tables, resolved below the source
// tree's res/ folder, which holds the files that are shipped.
inline ResourceControl sourceTreeResources()
{
    ResourceControl::Options options;
    options.icon = res_icon_name();
    options.file = res_file_name();
    ResourceControl res(options);
    res.setRoot(sourceRoot());
    return res;
}
