/*
 * Binds a vectorcall's positional and keyword arguments to the slots of a FunctionDescription,
 * then converts each slot to a native value. Each failure sets a Python exception worded like the
 * interpreter's own and throws PythonErrorPending. Binding runs first and fills the slots with
 * borrowed references. The Converter then reads them in parameter order, and
 * argument_extraction_error adds the parameter's name to a conversion's TypeError. Text
 * conversions lend the str's cached UTF-8 instead of copying it.
 */
#include "arguments.hpp"

#include <algorithm>
#include <cstring>

#include "errors.hpp"

namespace spotter::python {

namespace {

// Message builders of the binding step: each sets its TypeError and ends the
// binding.

[[noreturn]] void too_many_positional_arguments(const FunctionDescription& d, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given",
                 d.function_name, d.positional_parameter_names.size(), given);
    throw PythonErrorPending{};
}

[[noreturn]] void unexpected_keyword_argument(const FunctionDescription& d, PyObject* name) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                 d.function_name, name);
    throw PythonErrorPending{};
}

[[noreturn]] void multiple_values_for_argument(const FunctionDescription& d, PyObject* name) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", d.function_name,
                 name);
    throw PythonErrorPending{};
}

// 'a'; 'a' and 'b'; 'a', 'b' and 'c'.
void push_parameter_list(std::string& out, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // With three names, the second gets ", " and the third ", and ", giving 'a', 'b', and
            // 'c'. With two names, only " and " comes between them.
            if (names.size() > 2) out += ',';
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
}

[[noreturn]] void missing_required_arguments(const FunctionDescription& d,
                                             const std::vector<std::string_view>& missing) {
    // For example: "f() missing 2 required positional arguments: 'a' and 'b'".
    std::string message = std::string(d.function_name) + "() missing " +
                          std::to_string(missing.size()) + " required positional " +
                          (missing.size() == 1 ? "argument" : "arguments") + ": ";
    push_parameter_list(message, missing);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw PythonErrorPending{};
}

// The qualified name of the object's type, for messages.
std::string type_name(PyObject* object) {
    Owned name = Owned::steal(PyType_GetQualName(Py_TYPE(object)));
    // A failure here is cleared so that the message builder can set its own TypeError in its
    // place.
    if (!name) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return to_utf8(name.get());
}

[[noreturn]] void conversion_type_error(PyObject* object, const char* target) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'",
                 type_name(object).c_str(), target);
    throw PythonErrorPending{};
}

// Ends the conversion with the interpreter's pending exception.
[[noreturn]] void pending() {
    // The exception is taken out and set again, so it is still pending while PythonErrorPending
    // unwinds. Taking it also routes a PanicException raised by Python code to failure::resume.
    PyErr_SetRaisedException(take_pending_exception().release());
    throw PythonErrorPending{};
}

// Whether the object's type is numpy's boolean scalar type. Failures to read
// the attributes only mean that it is not.
bool is_numpy_bool(PyObject* object) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Owned module = Owned::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    // Only an exact module name of "numpy" counts, so a subclass defined in another module is not
    // accepted.
    if (!PyUnicode_Check(module.get()) ||
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
        return false;
    }
    Owned name = Owned::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// The interpreter trusts __len__; so would a reservation of that size.
constexpr Py_ssize_t max_reserved_items = 1024;

}  // namespace

void extract_arguments_fastcall(const FunctionDescription& d, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames, Slots& slots) {
    const auto& names = d.positional_parameter_names;
    const std::size_t n = names.size();
    const std::size_t p = static_cast<std::size_t>(nargs);
    // Null marks a slot that is still unbound. The duplicate and missing checks below rely on
    // this.
    slots.fill(nullptr);
    // At most n arguments are copied, so the slots are not overrun when too many are given. n must
    // not exceed max_parameters.
    std::copy_n(args, std::min(n, p), slots.begin());
    if (p > n) too_many_positional_arguments(d, nargs);
    // The keyword values follow the positional ones in args, so name i pairs with args[nargs + i].
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &length);
        if (text == nullptr) PyErr_Clear();  // no UTF-8 form: matches no parameter
        const auto match = text == nullptr ? names.end()
                           : std::find(names.begin(), names.end(),
                                       std::string_view(text, static_cast<std::size_t>(length)));
        if (match == names.end()) unexpected_keyword_argument(d, name);
        // A name's position in the parameter list is also its slot index.
        PyObject*& slot = slots[static_cast<std::size_t>(match - names.begin())];
        // A slot already filled by position or by an earlier keyword is a duplicate. For example,
        // f(x, s=y) fills slot 0 twice.
        if (slot != nullptr) multiple_values_for_argument(d, name);
        slot = args[nargs + i];
    }
    std::vector<std::string_view> missing;
    // The default required_count is SIZE_MAX, so the limit becomes n. Slots below p are filled
    // already. For example, with n=5, required_count=3, p=1 and slot 2 passed by keyword, only
    // names[1] is reported.
    for (std::size_t j = p; j < std::min(n, d.required_count); ++j) {
        if (slots[j] == nullptr) missing.push_back(names[j]);
    }
    if (!missing.empty()) missing_required_arguments(d, missing);
}

LentText convert_lent_text(PyObject* object) {
    if (!PyUnicode_Check(object)) conversion_type_error(object, "PyString");
    Py_ssize_t length = 0;
    // The UTF-8 form is cached on the str, which is what lets the view be lent. A str with lone
    // surrogates has no UTF-8 form, and its encoding error stays pending.
    const char* text = PyUnicode_AsUTF8AndSize(object, &length);
    if (text == nullptr) pending();
    return {{text, static_cast<std::size_t>(length)}, PyUnicode_IS_ASCII(object) != 0};
}

std::string_view convert_text(PyObject* object) { return convert_lent_text(object).utf8; }

bool convert_flag(PyObject* object) {
    // This is an exact type check, so ints, including 0 and 1, fall through to the type error.
    if (Py_IS_TYPE(object, &PyBool_Type)) return object == Py_True;
    if (is_numpy_bool(object)) {
        const auto nb_bool = reinterpret_cast<inquiry>(PyType_GetSlot(Py_TYPE(object), Py_nb_bool));
        if (nb_bool == nullptr) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                         reinterpret_cast<PyObject*>(Py_TYPE(object)));
            throw PythonErrorPending{};
        }
        const int truth = nb_bool(object);
        // nb_bool returns -1 with an exception set on failure. Any other result also goes to
        // pending(), which gives a SystemError if nothing is set.
        if (truth == 0 || truth == 1) return truth == 1;
        pending();
    }
    conversion_type_error(object, "PyBool");
}

double convert_real(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    // -1.0 is also a valid value, so it means failure only when an exception is pending.
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) pending();
    return value;
}

std::uint8_t convert_small_integer(PyObject* object) {
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) pending();
    // The unsigned cast maps negatives to huge values, so one test rejects both ends. For example,
    // -1 becomes ULONG_MAX and fails, 255 passes, and 256 fails.
    if (static_cast<unsigned long>(value) >= 256) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        throw PythonErrorPending{};
    }
    return static_cast<std::uint8_t>(value);
}

std::vector<std::string> convert_text_list(PyObject* object) {
    // A str is a sequence of str, so without this check it would be split into its characters.
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        throw PythonErrorPending{};
    }
    if (!PySequence_Check(object)) conversion_type_error(object, "Sequence");
    std::vector<std::string> items;
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) {
        PyErr_Clear();  // only a size hint
    } else {
        // The reservation is capped at 1024 items, and the vector grows past that as items arrive.
        items.reserve(static_cast<std::size_t>(std::min(size, max_reserved_items)));
    }
    Owned iterator = Owned::steal(PyObject_GetIter(object));
    if (!iterator) pending();
    // PyIter_Next returns NULL both when the iterator is exhausted and when it fails. The check
    // below tells the two apart.
    while (Owned item = Owned::steal(PyIter_Next(iterator.get()))) {
        // Each item is copied into a std::string, so the list does not depend on the items staying
        // alive.
        items.emplace_back(convert_text(item.get()));
    }
    if (PyErr_Occurred()) pending();
    return items;
}

Owned argument_extraction_error(std::string_view name, Owned exception) {
    // Only an exact TypeError is rewritten, so subclasses and other exceptions pass through
    // unchanged.
    if (!Py_IS_TYPE(exception.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        return exception;
    }
    Owned message = Owned::steal(PyUnicode_FromFormat(
        "argument '%.*s': %S", static_cast<int>(name.size()), name.data(), exception.get()));
    // If the new message or exception cannot be built, that failure's exception is returned, and
    // the original is dropped.
    if (!message) return take_pending_exception();
    Owned replacement = Owned::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!replacement) return take_pending_exception();
    // Keep the original's cause, not the original itself; this also marks the
    // context as suppressed.
    PyException_SetCause(replacement.get(), PyException_GetCause(exception.get()));
    return replacement;
}

}  // namespace spotter::python
