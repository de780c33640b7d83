#pragma once

// The C++ tests' one assertion and their closing line: each failed check is
// printed with its name, and main() returns report().

#include <cstdio>
#include <string>

namespace check {

inline int passed = 0;
inline int failed = 0;

inline void that(bool ok, const std::string& name) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED: %s\n", name.c_str());
}

// Prints the counts; the exit status of a test executable.
inline int report() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace check
