#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"

#include "failure/failure.hpp"

namespace spotter::fuzzy_raw_extract {

// Placeholder until the driver lands.
Candidates extract(std::string, std::string, bool, bool, std::string, double, std::uint8_t, std::vector<std::string>) {
    failure::fail("not implemented yet");
}

}  // namespace spotter::fuzzy_raw_extract
