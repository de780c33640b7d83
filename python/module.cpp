// The spotter extension module: the module object, the four functions and the
// entry wrapper that turns every failure into a Python exception.

#include <atomic>
#include <bit>
#include <cstdint>

#include "arguments.hpp"
#include "errors.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "failure/failure.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "guarded.hpp"
#include "interrupt/interrupt.hpp"

namespace spotter::python {

namespace {

// The call's result, a list of fresh (start, end, score) tuples, built as the
// driver hands over its candidates. Runs of equal scores share one float
// object (equal to the bit, so -0.0 and 0.0 stay apart), and the tuples hold
// only numbers, so the cycle collector need never look at them.
class ResultList {
public:
    ResultList() : list_(Owned::steal(checked(PyList_New(0)))) {}

    void add(const Candidate& c) {
        const auto bits = std::bit_cast<std::uint64_t>(c.score);
        if (!score_ || bits != score_bits_) {
            score_ = Owned::steal(checked(PyFloat_FromDouble(c.score)));
            score_bits_ = bits;
        }
        Owned tuple = Owned::steal(checked(PyTuple_New(3)));
        PyTuple_SET_ITEM(tuple.get(), 0, checked(PyLong_FromUnsignedLongLong(c.start)));
        PyTuple_SET_ITEM(tuple.get(), 1, checked(PyLong_FromUnsignedLongLong(c.end)));
        PyTuple_SET_ITEM(tuple.get(), 2, Py_NewRef(score_.get()));
        PyObject_GC_UnTrack(tuple.get());
        // Appending fails only when the interpreter cannot grow the list.
        if (PyList_Append(list_.get(), tuple.get()) < 0) python_call_failed();
    }

    PyObject* release() { return list_.release(); }

private:
    Owned list_;
    Owned score_;  // the float of the latest score
    std::uint64_t score_bits_ = 0;
};


// The entry wrapper shared by the four functions: bind, convert (in `call`),
// run the driver, which hands its results to the list returned.
template <typename Call>
PyObject* trampoline(const FunctionDescription& description, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Call call) {
    return guarded([&]() -> PyObject* {
        Slots slots;
        extract_arguments_fastcall(description, args, nargs, kwnames, slots);
        Converter convert(description, slots);
        ResultList result;
        // Signal handlers run now and then during the call; one that raises
        // (Ctrl-C's) abandons it with that exception.
        const interrupt::Scope signals(
            [] { if (PyErr_CheckSignals() < 0) throw PythonErrorPending{}; });
        call(convert, [&result](const Candidate& c) { result.add(c); });
        return result.release();
    });
}

const FunctionDescription exact_raw_extract_description{
    "exact_raw_extract",
    {"s", "pattern", "case_insensitive", "special_char_insensitive", "strategies"}};

const FunctionDescription exact_token_extract_description{
    "exact_token_extract",
    {"s", "pattern", "tokenizer_pattern", "case_insensitive", "special_char_insensitive"}};

const FunctionDescription fuzzy_raw_extract_description{
    "fuzzy_raw_extract",
    {"s", "pattern", "case_insensitive", "special_char_insensitive", "metric", "threshold",
     "threshold_kind", "strategies"}};

const FunctionDescription fuzzy_token_extract_description{
    "fuzzy_token_extract",
    {"s", "pattern", "tokenizer_pattern", "case_insensitive", "special_char_insensitive", "metric",
     "threshold", "threshold_kind", "strategies"}};

// Each entry converts its parameters in order into locals (argument order of
// a call expression is unspecified), then calls its driver once.

PyObject* exact_raw_extract_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    return trampoline(exact_raw_extract_description, args, nargs, kwnames,
                      [](Converter& c, const CandidateSink& out) {
        const std::string_view s = c.text();
        const std::string_view pattern = c.text();
        const bool case_insensitive = c.flag();
        const bool special_char_insensitive = c.flag();
        std::vector<std::string> strategies = c.text_list();
        exact_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                   std::move(strategies), out);
    });
}

PyObject* exact_token_extract_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    return trampoline(exact_token_extract_description, args, nargs, kwnames,
                      [](Converter& c, const CandidateSink& out) {
        const std::string_view s = c.text();
        const std::string_view pattern = c.text();
        const std::string_view tokenizer_pattern = c.text();
        const bool case_insensitive = c.flag();
        const bool special_char_insensitive = c.flag();
        exact_token_extract::extract(s, pattern, tokenizer_pattern, case_insensitive,
                                     special_char_insensitive, out);
    });
}

PyObject* fuzzy_raw_extract_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    return trampoline(fuzzy_raw_extract_description, args, nargs, kwnames,
                      [](Converter& c, const CandidateSink& out) {
        const std::string_view s = c.text();
        const std::string_view pattern = c.text();
        const bool case_insensitive = c.flag();
        const bool special_char_insensitive = c.flag();
        std::string metric(c.text());
        const double threshold = c.real();
        const std::uint8_t threshold_kind = c.small_integer();
        std::vector<std::string> strategies = c.text_list();
        fuzzy_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                   std::move(metric), threshold, threshold_kind,
                                   std::move(strategies), out);
    });
}

PyObject* fuzzy_token_extract_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    return trampoline(fuzzy_token_extract_description, args, nargs, kwnames,
                      [](Converter& c, const CandidateSink& out) {
        const std::string_view s = c.text();
        const std::string_view pattern = c.text();
        const std::string_view tokenizer_pattern = c.text();
        const bool case_insensitive = c.flag();
        const bool special_char_insensitive = c.flag();
        std::string metric(c.text());
        const double threshold = c.real();
        const std::uint8_t threshold_kind = c.small_integer();
        std::vector<std::string> strategies = c.text_list();
        fuzzy_token_extract::extract(s, pattern, tokenizer_pattern, case_insensitive,
                                     special_char_insensitive, std::move(metric), threshold,
                                     threshold_kind, std::move(strategies), out);
    });
}

template <auto Entry>
constexpr PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Entry));
}

// The function table, in the order the functions are added and listed in __all__.
// Each docstring is only a text signature, so __doc__ is None.
PyMethodDef functions[] = {
    {"exact_raw_extract", fastcall<exact_raw_extract_entry>(), METH_FASTCALL | METH_KEYWORDS,
     "exact_raw_extract(s, pattern, case_insensitive, special_char_insensitive, strategies)\n--\n\n"},
    {"exact_token_extract", fastcall<exact_token_extract_entry>(), METH_FASTCALL | METH_KEYWORDS,
     "exact_token_extract(s, pattern, tokenizer_pattern, case_insensitive, "
     "special_char_insensitive)\n--\n\n"},
    {"fuzzy_raw_extract", fastcall<fuzzy_raw_extract_entry>(), METH_FASTCALL | METH_KEYWORDS,
     "fuzzy_raw_extract(s, pattern, case_insensitive, special_char_insensitive, metric, "
     "threshold, threshold_kind, strategies)\n--\n\n"},
    {"fuzzy_token_extract", fastcall<fuzzy_token_extract_entry>(), METH_FASTCALL | METH_KEYWORDS,
     "fuzzy_token_extract(s, pattern, tokenizer_pattern, case_insensitive, "
     "special_char_insensitive, metric, threshold, threshold_kind, strategies)\n--\n\n"},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "spotter",
    "Find where a pattern occurs in a text, exactly or fuzzily, as (start, end, score) spans.",
    0,        // no per-module state
    nullptr,  // functions are added by add_functions
    nullptr, nullptr, nullptr, nullptr,
};

// The interpreter that first initialised the module; -1 while none has.
std::atomic<std::int64_t> recorded_interpreter{-1};
PyObject* module_object = nullptr;

// Adds the functions in table order, each listed in __all__.
bool add_functions(PyObject* module) {
    Owned module_name = Owned::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    for (PyMethodDef& definition : functions) {
        Owned function =
            Owned::steal(PyCMethod_New(&definition, module, module_name.get(), nullptr));
        if (!function) return false;
        Owned name = Owned::steal(PyObject_GetAttrString(function.get(), "__name__"));
        if (!name) return false;
        Owned all = Owned::steal(PyObject_GetAttrString(module, "__all__"));
        if (!all) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            all = Owned::steal(PyList_New(0));
            if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
        }
        if (PyList_Append(all.get(), name.get()) < 0) return false;
        if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return false;
    }
    return true;
}

PyObject* make_module() {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) return nullptr;
    std::int64_t expected = -1;
    if (!recorded_interpreter.compare_exchange_strong(expected, interpreter) &&
        expected != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "spotter does not support sub-interpreters: it can be imported only "
                        "in the interpreter that first imported it");
        return nullptr;
    }
    if (module_object != nullptr) return Py_NewRef(module_object);
    Owned module = Owned::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module || !add_functions(module.get())) return nullptr;
    // Reachable for `except spotter.PanicException`, though not listed in __all__.
    PyObject* panic_type = panic_exception_type();
    if (panic_type == nullptr ||
        PyModule_AddObjectRef(module.get(), "PanicException", panic_type) < 0) {
        return nullptr;
    }
    if (module_object == nullptr) module_object = module.release();
    return Py_NewRef(module_object);
}

}  // namespace

}  // namespace spotter::python

PyMODINIT_FUNC PyInit_spotter() {
    return spotter::python::guarded([] { return spotter::python::make_module(); });
}
