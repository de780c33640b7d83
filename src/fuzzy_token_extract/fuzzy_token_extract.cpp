#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

#include "failure/failure.hpp"

namespace spotter::fuzzy_token_extract {

// Placeholder until the driver lands.
Candidates extract(std::string, std::string, std::string, bool, bool, std::string, double, std::uint8_t, std::vector<std::string>) {
    failure::fail("not implemented yet");
}

}  // namespace spotter::fuzzy_token_extract
