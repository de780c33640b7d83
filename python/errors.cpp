/*
 * Keeps one PanicException type per process and moves failures between Python's pending exceptions
 * and native failures. panic_exception_type finds or creates the type in the interpreter's
 * dictionary for extensions, then caches it in a static; raise_panic and take_pending_exception
 * both go through it. take_pending_exception turns a PanicException coming back from Python into
 * failure::resume. python_call_failed and checked turn a NULL from an interpreter call into
 * failure::fail.
 */
#include "errors.hpp"

#include <cstdio>

#include "failure/failure.hpp"

namespace spotter::python {

namespace {

// This holds a strong reference that is never released.
PyObject* panic_type = nullptr;  // kept for the life of the process

constexpr const char* panic_name = "spotter_runtime.PanicException";

constexpr const char* panic_doc =
    "Raised when spotter's native code fails.\n"
    "\n"
    "Like SystemExit it derives from BaseException, not Exception, so it usually\n"
    "travels all the way up the stack and ends the interpreter; catch it by name\n"
    "or as BaseException to recover.";

}  // namespace

PyObject* panic_exception_type() {
    if (panic_type != nullptr) return panic_type;
    // Every extension module of the package links its own copy of this file;
    // the interpreter's dictionary for extensions gives them one type, stored
    // under its dotted name by whichever module needs it first.
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (shared == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no interpreter dictionary for extensions");
        return nullptr;
    }
    Owned key = Owned::steal(PyUnicode_FromString(panic_name));
    if (!key) return nullptr;
    // The result is a borrowed reference. NULL with no exception set means the key is absent.
    PyObject* found = PyDict_GetItemWithError(shared, key.get());
    if (found == nullptr) {
        if (PyErr_Occurred()) return nullptr;
        Owned created = Owned::steal(
            PyErr_NewExceptionWithDoc(panic_name, panic_doc, PyExc_BaseException, nullptr));
        if (!created) return nullptr;
        // Keeps what code the creation ran may have stored meanwhile.
        found = PyDict_SetDefault(shared, key.get(), created.get());
        if (found == nullptr) return nullptr;
    }
    // This copy of the file takes its own strong reference, so the type outlives any later change
    // to the dictionary.
    if (panic_type == nullptr) panic_type = Py_NewRef(found);
    return panic_type;
}

std::string to_utf8(PyObject* str) {
    // With surrogatepass, lone surrogates are encoded instead of failing. Any other failure is
    // cleared and replaced by placeholder text.
    Owned bytes = Owned::steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        return "<message could not be encoded>";
    }
    return std::string(PyBytes_AS_STRING(bytes.get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

void raise_panic(const std::string& message) {
    PyObject* type = panic_exception_type();
    if (type == nullptr) return;  // the creation's exception stays set
    Owned text = Owned::steal(PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()), "surrogatepass"));
    // If decoding fails, its exception stays set instead of PanicException.
    if (!text) return;
    PyErr_SetObject(type, text.get());
}

Owned take_pending_exception() {
    Owned exception = Owned::steal(PyErr_GetRaisedException());
    if (!exception) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        // The SystemError is set and immediately taken, so the caller still receives an exception
        // object.
        return Owned::steal(PyErr_GetRaisedException());
    }
    PyObject* type = panic_exception_type();
    // If the type cannot be created, that creation's exception is returned, and the fetched one is
    // dropped.
    if (type == nullptr) return Owned::steal(PyErr_GetRaisedException());
    if (PyErr_GivenExceptionMatches(exception.get(), type)) {
        std::fputs("spotter: resuming an internal failure after fetching a PanicException "
                   "from Python\nPython stack trace below:\n", stderr);
        PyErr_DisplayException(exception.get());
        Owned text = Owned::steal(PyObject_Str(exception.get()));
        const std::string message = text ? to_utf8(text.get()) : std::string();
        // The interpreter's error state is cleared before the native failure resumes with the
        // message.
        PyErr_Clear();
        failure::resume(message);
    }
    return exception;
}

void python_call_failed() {
    // PyErr_Print prints the pending exception and clears it before the native failure starts.
    PyErr_Print();
    failure::fail("Python API call failed");
}

PyObject* checked(PyObject* result) {
    if (result == nullptr) python_call_failed();
    return result;
}

}  // namespace spotter::python
