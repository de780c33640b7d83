#include "exact_token_extract/exact_token_extract.hpp"

#include "failure/failure.hpp"

namespace spotter::exact_token_extract {

// Placeholder until the driver lands.
Candidates extract(std::string, std::string, std::string, bool, bool) {
    failure::fail("not implemented yet");
}

}  // namespace spotter::exact_token_extract
