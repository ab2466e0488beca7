#pragma once

#include <gtest/gtest.h>

#include <string>

// Names a row of a test table after its `name` member.
struct CaseName
{
    template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};
