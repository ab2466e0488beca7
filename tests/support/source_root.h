#pragma once

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

// The checkout's folder, as CTest hands it to every test in the environment
// (with the drive a program under Wine sees it on). It is not compiled in,
// so the test objects of two checkouts are the same and ccache shares them.
inline QString sourceRoot()
{
    const QString root = qEnvironmentVariable("VESTREL_SOURCE_ROOT");
    if (root.isEmpty())
        ADD_FAILURE() << "VESTREL_SOURCE_ROOT is not set: run the test through CTest";
    return root;
}
