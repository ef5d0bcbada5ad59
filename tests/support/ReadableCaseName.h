#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A table case's test name made from how the case prints, for INSTANTIATE_TEST_SUITE_P: names
// allow only letters, digits and underscores, so "-12 st, vibrato 30 cents" becomes
// "minus12_st_vibrato_30_cents". The index GoogleTest gives otherwise says nothing, and the
// printed bytes of a case without a printer say less.
struct ReadableCaseName
{
    template <typename Case>
    std::string operator() (const testing::TestParamInfo<Case>& info) const
    {
        return fromText (testing::PrintToString (info.param));
    }

    static std::string fromText (const std::string& text)
    {
        std::string name;
        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = (unsigned char)text[i];
            const bool digitNext = i + 1 < text.size() && std::isdigit ((unsigned char)text[i + 1]);
            if (std::isalnum (c))
                name += (char)c;
            else if (c == '-' && digitNext)
                name += "minus";
            else if (c == '+' && digitNext)
                name += "plus";
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        while (!name.empty() && name.back() == '_')
            name.pop_back();
        return name;
    }
};
