#pragma once

// Python exceptions on the native side: the PanicException type, taking a
// pending exception from the interpreter, and the C++ signal that one is set.

#include <string>

#include "owned.hpp"

namespace spotter::python {

// Thrown inside the binding when a Python exception is pending and the call
// must end with it.
struct PythonErrorPending {};

// The PanicException type (borrowed), created on first use and shared by
// every extension module of the package in the process; NULL with an
// exception set if it cannot be created.
PyObject* panic_exception_type();

// Sets PanicException(message) as the current exception.
void raise_panic(const std::string& message);

// Takes the interpreter's pending exception after a call reported failure.
// With none set, gives a SystemError instead. A PanicException raised by
// Python code is resumed as an internal failure (after printing its
// traceback), so it reaches the caller as a new PanicException.
Owned take_pending_exception();

// For interpreter calls that build the result: a failure there is an internal
// failure ("Python API call failed") after printing the pending exception.
[[noreturn]] void python_call_failed();

// Passes a new reference on, or calls python_call_failed() for NULL.
PyObject* checked(PyObject* result);

// Text of a str, as UTF-8 (lone surrogates kept as such).
std::string to_utf8(PyObject* str);

}  // namespace spotter::python
