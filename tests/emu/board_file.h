// The board build's images and maps, found beside the bring-up image whose
// path the build passes in.
#pragma once

#include <string>

inline std::string board_file(const std::string& name) {
    std::string dir = BRINGUP_IMAGE;
    return dir.substr(0, dir.rfind('/') + 1) + name;
}
