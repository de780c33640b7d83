#pragma once

// Binding a call's arguments to parameters, and converting each parameter to
// the native value a driver takes. Messages match the interpreter's own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "owned.hpp"

namespace spotter::python {

inline constexpr std::size_t max_parameters = 9;

struct FunctionDescription {
    const char* function_name;
    std::vector<std::string_view> positional_parameter_names;
    std::size_t required_positional_parameters;
};

// Borrowed references to the caller's objects, one per parameter.
using Slots = std::array<PyObject*, max_parameters>;

// Fills `slots` from a vectorcall, or sets a TypeError and returns false.
bool extract_arguments_fastcall(const FunctionDescription& description, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames, Slots& slots);

// Conversions, one per kind. Each returns the native value or throws
// PythonErrorPending with the conversion's exception set. A str's text is
// lent, not copied: the view lives as long as the str (UTF-8 that the str
// caches), which outlives the call.
std::string_view convert_text(PyObject* object);
bool convert_flag(PyObject* object);
double convert_real(PyObject* object);
std::uint8_t convert_small_integer(PyObject* object);
std::vector<std::string> convert_text_list(PyObject* object);

// The exception a caller sees for a failed conversion of parameter `name`:
// an exact TypeError gains the prefix "argument '<name>': ", others pass.
Owned argument_extraction_error(std::string_view name, Owned exception);

}  // namespace spotter::python
