#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace spotter::python {

// An owned reference. No implicit conversion to PyObject*: get() lends it,
// release() gives it away, and everything else drops it on scope exit.
class Owned {
public:
    Owned() = default;
    static Owned steal(PyObject* object) { return Owned(object); }
    static Owned borrow(PyObject* object) { return Owned(Py_XNewRef(object)); }

    Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Owned(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace spotter::python
