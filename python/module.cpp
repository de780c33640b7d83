// The spotter extension module: the module object, the four functions and the
// entry wrapper that turns every failure into a Python exception.

#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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


// The entry of each of the four functions: bind the arguments to
// `description`, then `run` converts them and calls the driver, which hands
// its results to the list returned.
template <const FunctionDescription& description, auto run>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Slots slots;
        extract_arguments_fastcall(description, args, nargs, kwnames, slots);
        Converter convert(description, slots);
        ResultList result;
        // Signal handlers run now and then during the call; one that raises
        // (Ctrl-C's) abandons it with that exception.
        const interrupt::Scope signals(
            [] { if (PyErr_CheckSignals() < 0) throw PythonErrorPending{}; });
        run(convert, [&result](const Candidate& c) { result.add(c); });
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

// The run functions convert their parameters in order (argument order of a
// call expression is unspecified, so each conversion is a statement of its
// own), then call their driver once.

// The leading parameters: the text, the pattern, the separator of the token
// functions, and the two preparation flags.
struct TextArguments {
    std::string_view s;
    bool s_ascii = false;  // s is known to be ASCII
    std::string_view pattern;
    std::string_view tokenizer_pattern;
    bool case_insensitive = false;
    bool special_char_insensitive = false;
};

TextArguments convert_text_arguments(Converter& c, bool tokens) {
    TextArguments a;
    const LentText s = c.lent_text();
    a.s = s.utf8;
    a.s_ascii = s.ascii;
    a.pattern = c.text();
    if (tokens) a.tokenizer_pattern = c.text();
    a.case_insensitive = c.flag();
    a.special_char_insensitive = c.flag();
    return a;
}

// The fuzzy functions' last four parameters.
struct FuzzyArguments {
    std::string metric;
    double threshold = 0.0;
    std::uint8_t threshold_kind = 0;
    std::vector<std::string> strategies;
};

FuzzyArguments convert_fuzzy_arguments(Converter& c) {
    FuzzyArguments f;
    f.metric = std::string(c.text());
    f.threshold = c.real();
    f.threshold_kind = c.small_integer();
    f.strategies = c.text_list();
    return f;
}

void run_exact_raw_extract(Converter& c, const CandidateSink& out) {
    const TextArguments a = convert_text_arguments(c, false);
    std::vector<std::string> strategies = c.text_list();
    exact_raw_extract::extract(a.s, a.pattern, a.case_insensitive, a.special_char_insensitive,
                               std::move(strategies), out, a.s_ascii);
}

void run_exact_token_extract(Converter& c, const CandidateSink& out) {
    const TextArguments a = convert_text_arguments(c, true);
    exact_token_extract::extract(a.s, a.pattern, a.tokenizer_pattern, a.case_insensitive,
                                 a.special_char_insensitive, out, a.s_ascii);
}

void run_fuzzy_raw_extract(Converter& c, const CandidateSink& out) {
    const TextArguments a = convert_text_arguments(c, false);
    FuzzyArguments f = convert_fuzzy_arguments(c);
    fuzzy_raw_extract::extract(a.s, a.pattern, a.case_insensitive, a.special_char_insensitive,
                               std::move(f.metric), f.threshold, f.threshold_kind,
                               std::move(f.strategies), out, a.s_ascii);
}

void run_fuzzy_token_extract(Converter& c, const CandidateSink& out) {
    const TextArguments a = convert_text_arguments(c, true);
    FuzzyArguments f = convert_fuzzy_arguments(c);
    fuzzy_token_extract::extract(a.s, a.pattern, a.tokenizer_pattern, a.case_insensitive,
                                 a.special_char_insensitive, std::move(f.metric), f.threshold,
                                 f.threshold_kind, std::move(f.strategies), out);
}

// The function table, in the order the functions are added and listed in __all__.
// Each docstring is only a text signature, so __doc__ is None.
PyMethodDef functions[] = {
    {"exact_raw_extract",
     fastcall<trampoline<exact_raw_extract_description, run_exact_raw_extract>>(),
     METH_FASTCALL | METH_KEYWORDS,
     "exact_raw_extract(s, pattern, case_insensitive, special_char_insensitive, strategies)\n--\n\n"},
    {"exact_token_extract",
     fastcall<trampoline<exact_token_extract_description, run_exact_token_extract>>(),
     METH_FASTCALL | METH_KEYWORDS,
     "exact_token_extract(s, pattern, tokenizer_pattern, case_insensitive, "
     "special_char_insensitive)\n--\n\n"},
    {"fuzzy_raw_extract",
     fastcall<trampoline<fuzzy_raw_extract_description, run_fuzzy_raw_extract>>(),
     METH_FASTCALL | METH_KEYWORDS,
     "fuzzy_raw_extract(s, pattern, case_insensitive, special_char_insensitive, metric, "
     "threshold, threshold_kind, strategies)\n--\n\n"},
    {"fuzzy_token_extract",
     fastcall<trampoline<fuzzy_token_extract_description, run_fuzzy_token_extract>>(),
     METH_FASTCALL | METH_KEYWORDS,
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
    if (module_object == nullptr) module_object = module.release();
    return Py_NewRef(module_object);
}

}  // namespace

}  // namespace spotter::python

PyMODINIT_FUNC PyInit_spotter() {
    return spotter::python::guarded([] { return spotter::python::make_module(); });
}
