/*
 * Matches one command-line word against an option name and finds its value, either after '=' or in
 * the next word. i moves only when the next word is taken as the value.
 */
#include "emu/options.h"

#include <cstring>

namespace emu {

OptionMatch option_value(const char* name, int argc, const char* const* argv, int& i,
                         const char*& value, std::string* error, const char* wants) {
    size_t n = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, n) != 0) return OptionMatch::No;
    if (arg[n] == '=') {
        value = arg + n + 1;
        return OptionMatch::Value;
    }
    // A longer name that merely begins with this one is another option: "--raw-input" is not
    // "--raw-in".
    if (arg[n] != '\0') return OptionMatch::No;
    if (i + 1 >= argc) {
        if (error) *error = std::string(name) + " wants " + wants;
        return OptionMatch::Bad;
    }
    const char* next = argv[i + 1];
    // A lone "-" is refused here too, while an empty word passes.
    if (next[0] == '-') {
        if (error) {
            *error = std::string(name) + " wants " + wants + ", not the option " + next +
                     " (write " + name + "=" + next + " for a value that starts with '-')";
        }
        return OptionMatch::Bad;
    }
    value = argv[++i];
    return OptionMatch::Value;
}

bool SingleOptions::first(const std::string& name, std::string* error) {
    // insert reports false in second when the name is already in the set.
    if (seen_.insert(name).second) return true;
    if (error) *error = name + " given twice";
    return false;
}

}  // namespace emu
