#pragma once

// What the extension modules' entries share: the exception boundary and the
// cast of a fast-call entry for the method table.

#include <exception>
#include <new>

#include "errors.hpp"
#include "failure/failure.hpp"

namespace spotter::python {

// Runs `body` and turns what escapes it into the call's Python exception:
// internal failures become PanicException, exhausted memory MemoryError.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
    // The C++ runtime gives each thread its exception state on first use, and
    // aborts the process if it cannot allocate it then. Claim it now, before
    // the call has used up memory that throwing would need (kept in a
    // volatile, since the call is declared pure).
    [[maybe_unused]] volatile const int claimed = std::uncaught_exceptions();
    try {
        return body();
    } catch (const PythonErrorPending&) {
        return nullptr;
    } catch (const failure::InternalFailure& failure) {
        raise_panic(failure.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        failure::report(error.what());
        raise_panic(error.what());
    } catch (...) {
        failure::report("unknown native exception");
        raise_panic("unknown native exception");
    }
    return nullptr;
}

// A fast-call entry (METH_FASTCALL | METH_KEYWORDS) as the PyCFunction that a
// method table holds; the interpreter calls it with its own signature.
template <auto Entry>
constexpr PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Entry));
}

}  // namespace spotter::python
