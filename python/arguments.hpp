#pragma once

// Binding a call's arguments to parameters, and converting each parameter to
// the native value a driver takes. Messages match the interpreter's own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "owned.hpp"

namespace spotter::python {

inline constexpr std::size_t max_parameters = 9;

// Every parameter is positional-or-keyword; the first `required_count` are
// required.
struct FunctionDescription {
    const char* function_name;
    std::vector<std::string_view> positional_parameter_names;
    // Parameters from this index on may be left out (their slots stay null);
    // by default every parameter is required.
    std::size_t required_count = static_cast<std::size_t>(-1);
};

// Borrowed references to the caller's objects, one per parameter.
using Slots = std::array<PyObject*, max_parameters>;

// Fills `slots` from a vectorcall, or throws PythonErrorPending with a
// TypeError set.
void extract_arguments_fastcall(const FunctionDescription& description, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames, Slots& slots);

// Conversions, one per kind. Each returns the native value or throws
// PythonErrorPending with the conversion's exception set. A str's text is
// lent, not copied: the view lives as long as the str (UTF-8 that the str
// caches), which outlives the call.
std::string_view convert_text(PyObject* object);
// convert_text(), also telling whether the str is ASCII, as it records.
struct LentText {
    std::string_view utf8;
    bool ascii;
};
LentText convert_lent_text(PyObject* object);
bool convert_flag(PyObject* object);
double convert_real(PyObject* object);
std::uint8_t convert_small_integer(PyObject* object);
std::vector<std::string> convert_text_list(PyObject* object);

// The exception a caller sees for a failed conversion of parameter `name`:
// an exact TypeError gains the prefix "argument '<name>': ", others pass.
Owned argument_extraction_error(std::string_view name, Owned exception);

// Converts the bound slots one by one in parameter order; the first failure
// throws PythonErrorPending with that parameter's argument error set.
class Converter {
public:
    Converter(const FunctionDescription& description, const Slots& slots)
        : description_(description), slots_(slots) {}

    std::string_view text() { return next(convert_text); }
    LentText lent_text() { return next(convert_lent_text); }
    bool flag() { return next(convert_flag); }
    double real() { return next(convert_real); }
    std::uint8_t small_integer() { return next(convert_small_integer); }
    std::vector<std::string> text_list() { return next(convert_text_list); }

private:
    template <typename Convert>
    auto next(Convert convert) -> decltype(convert(nullptr)) {
        const std::size_t index = index_++;
        try {
            return convert(slots_[index]);
        } catch (const PythonErrorPending&) {
            Owned raised = argument_extraction_error(description_.positional_parameter_names[index],
                                                     take_pending_exception());
            PyErr_SetRaisedException(raised.release());
            throw;
        }
    }

    const FunctionDescription& description_;
    const Slots& slots_;
    std::size_t index_ = 0;
};

}  // namespace spotter::python
