// How flprog-emu reads an option's value, the same for every option (those
// of main.cpp and the NAND options of nand_faults.cpp): "--name VALUE" or
// "--name=VALUE". A value given apart must not look like an option:
// "--raw-out --budget=9 image" is a slip, not a file named "--budget=9"; a
// value that starts with '-' is given as "--name=-VALUE".
#pragma once

#include <set>
#include <string>

namespace emu {

enum class OptionMatch {
    No,     // argv[i] is not the option
    Value,  // `value` holds its value; i is on the option's last word
    Bad,    // the value is missing or looks like an option; *error says so
};

// `wants` names the value in the error line: "--raw-out wants FILE".
OptionMatch option_value(const char* name, int argc, const char* const* argv, int& i,
                         const char*& value, std::string* error, const char* wants = "a value");

// The single-valued options given so far, so that a second one is refused
// rather than silently replacing the first.
class SingleOptions {
public:
    // False with "NAME given twice" in *error when `name` was given before.
    bool first(const std::string& name, std::string* error);

private:
    std::set<std::string> seen_;
};

}  // namespace emu
