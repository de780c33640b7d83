// The spotter extension module: the module object, the four functions and the
// entry wrapper that turns every failure into a Python exception.

#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <new>

#include "arguments.hpp"
#include "errors.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "failure/failure.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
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
        if (PyList_Append(list_.get(), tuple.get()) < 0) checked(nullptr);
    }

    PyObject* release() { return list_.release(); }

private:
    Owned list_;
    Owned score_;  // the float of the latest score
    std::uint64_t score_bits_ = 0;
};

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

// Converts the bound slots one by one in parameter order; the first failure
// ends the call with that parameter's argument error.
class Converter {
public:
    Converter(const FunctionDescription& description, const Slots& slots)
        : description_(description), slots_(slots) {}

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

    std::string_view text() { return next(convert_text); }
    bool flag() { return next(convert_flag); }
    double real() { return next(convert_real); }
    std::uint8_t small_integer() { return next(convert_small_integer); }
    std::vector<std::string> text_list() { return next(convert_text_list); }

private:
    const FunctionDescription& description_;
    const Slots& slots_;
    std::size_t index_ = 0;
};

// The entry wrapper shared by the four functions: bind, convert (in `call`),
// run the driver, which hands its results to the list returned.
template <typename Call>
PyObject* trampoline(const FunctionDescription& description, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Call call) {
    return guarded([&]() -> PyObject* {
        Slots slots;
        if (!extract_arguments_fastcall(description, args, nargs, kwnames, slots)) return nullptr;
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
    {"s", "pattern", "case_insensitive", "special_char_insensitive", "strategies"},
    5};

const FunctionDescription exact_token_extract_description{
    "exact_token_extract",
    {"s", "pattern", "tokenizer_pattern", "case_insensitive", "special_char_insensitive"},
    5};

const FunctionDescription fuzzy_raw_extract_description{
    "fuzzy_raw_extract",
    {"s", "pattern", "case_insensitive", "special_char_insensitive", "metric", "threshold",
     "threshold_kind", "strategies"},
    8};

const FunctionDescription fuzzy_token_extract_description{
    "fuzzy_token_extract",
    {"s", "pattern", "tokenizer_pattern", "case_insensitive", "special_char_insensitive", "metric",
     "threshold", "threshold_kind", "strategies"},
    9};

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
    Owned module = Owned::steal(PyModule_Create2(&module_definition, 1013));
    if (!module || !add_functions(module.get())) return nullptr;
    if (module_object == nullptr) module_object = module.release();
    return Py_NewRef(module_object);
}

}  // namespace

}  // namespace spotter::python

PyMODINIT_FUNC PyInit_spotter() {
    return spotter::python::guarded([] { return spotter::python::make_module(); });
}
