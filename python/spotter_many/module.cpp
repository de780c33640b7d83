// The spotter_many extension module: the PatternSet type, whose search finds
// every pattern of a list in a text in one call, with the interpreter lock
// released while the core works.

#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "errors.hpp"
#include "guarded.hpp"
#include "interrupt/interrupt.hpp"
#include "pages/pages.hpp"
#include "pattern_set/pattern_set.hpp"

namespace spotter::python {

namespace {

using pattern_set::Mode;

// Ends the call with `type(message)`.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PythonErrorPending{};
}

// Runs a conversion of parameter `name`; a TypeError it raises names the
// parameter, as the single functions' errors do.
template <typename Convert>
auto convert_argument(std::string_view name, PyObject* object, Convert convert)
    -> decltype(convert(object)) {
    try {
        return convert(object);
    } catch (const PythonErrorPending&) {
        PyErr_SetRaisedException(argument_extraction_error(name, take_pending_exception()).release());
        throw;
    }
}

constexpr std::string_view mode_names[] = {"exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token"};

Mode convert_mode(PyObject* object) {
    const std::string_view name = convert_argument("mode", object, convert_text);
    for (std::size_t i = 0; i < std::size(mode_names); ++i) {
        if (name == mode_names[i]) return static_cast<Mode>(i);
    }
    raise(PyExc_ValueError, "argument 'mode': expected 'exact_raw', 'exact_token', 'fuzzy_raw' "
                            "or 'fuzzy_token', got '" + std::string(name) + "'");
}

bool is_token_mode(Mode mode) { return mode == Mode::exact_token || mode == Mode::fuzzy_token; }
bool is_fuzzy_mode(Mode mode) { return mode == Mode::fuzzy_raw || mode == Mode::fuzzy_token; }

// The patterns as UTF-8, and the tuple of the caller's str objects.
std::vector<std::string> convert_patterns(PyObject* object, Owned& tuple) {
    tuple = Owned::steal(PySequence_Tuple(object));
    if (!tuple) {
        PyErr_SetRaisedException(
            argument_extraction_error("patterns", take_pending_exception()).release());
        throw PythonErrorPending{};
    }
    const Py_ssize_t size = PyTuple_GET_SIZE(tuple.get());
    std::vector<std::string> patterns;
    patterns.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple.get(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "argument 'patterns': item %zd is %s, not str", i,
                         Py_TYPE(item)->tp_name);
            throw PythonErrorPending{};
        }
        patterns.emplace_back(convert_argument("patterns", item, convert_text));
    }
    return patterns;
}

struct PatternSetObject {
    PyObject_HEAD
    pattern_set::PatternSet* set;
    PyObject* patterns;  // tuple of str
    PyObject* mode;      // str
    PyObject* options;   // dict of the keyword arguments, for repr and pickling
};

PatternSetObject* as_set(PyObject* self) { return reinterpret_cast<PatternSetObject*>(self); }

// An optional argument: absent and None are alike.
bool given(PyObject* object) { return object != nullptr && object != Py_None; }

// Checks and converts the arguments into the core's options, and records the
// keyword arguments that rebuild the same set.
pattern_set::Options convert_options(Mode mode, PyObject* tokenizer_pattern,
                                     PyObject* case_insensitive, PyObject* special_char_insensitive,
                                     PyObject* metric, PyObject* threshold,
                                     PyObject* threshold_kind, PyObject* strategies,
                                     PyObject* record) {
    const std::string mode_name(mode_names[static_cast<std::size_t>(mode)]);
    const auto set = [&](const char* name, PyObject* value) {
        if (PyDict_SetItemString(record, name, value) < 0) throw PythonErrorPending{};
    };
    const auto unused = [&](const char* name) {
        raise(PyExc_ValueError,
              std::string("argument '") + name + "': not used in mode '" + mode_name + "'");
    };
    const auto needed = [&](const char* name) {
        raise(PyExc_ValueError,
              std::string("argument '") + name + "': required in mode '" + mode_name + "'");
    };
    pattern_set::Options o;
    o.mode = mode;
    if (is_token_mode(mode)) {
        if (!given(tokenizer_pattern)) needed("tokenizer_pattern");
        o.tokenizer_pattern = convert_argument("tokenizer_pattern", tokenizer_pattern, convert_text);
        set("tokenizer_pattern", tokenizer_pattern);
    } else if (given(tokenizer_pattern)) {
        unused("tokenizer_pattern");
    }
    if (case_insensitive != nullptr) {
        o.case_insensitive = convert_argument("case_insensitive", case_insensitive, convert_flag);
    }
    set("case_insensitive", o.case_insensitive ? Py_True : Py_False);
    if (special_char_insensitive != nullptr) {
        o.special_char_insensitive =
            convert_argument("special_char_insensitive", special_char_insensitive, convert_flag);
    }
    set("special_char_insensitive", o.special_char_insensitive ? Py_True : Py_False);
    if (is_fuzzy_mode(mode)) {
        if (!given(metric)) needed("metric");
        o.metric = convert_argument("metric", metric, convert_text);
        if (!comparator::fuzzy::is_metric(o.metric)) {
            raise(PyExc_ValueError, "argument 'metric': unknown metric '" + o.metric + "'");
        }
        set("metric", metric);
        if (!given(threshold)) needed("threshold");
        o.threshold = convert_argument("threshold", threshold, convert_real);
        Owned value = Owned::steal(PyFloat_FromDouble(o.threshold));
        if (!value) throw PythonErrorPending{};
        set("threshold", value.get());
    } else {
        if (given(metric)) unused("metric");
        if (given(threshold)) unused("threshold");
    }
    if (threshold_kind != nullptr) {
        o.threshold_kind = convert_argument("threshold_kind", threshold_kind, convert_small_integer);
    }
    if (o.threshold_kind != 0 && !is_fuzzy_mode(mode)) unused("threshold_kind");
    if (is_fuzzy_mode(mode)) {
        Owned value = Owned::steal(PyLong_FromLong(o.threshold_kind));
        if (!value) throw PythonErrorPending{};
        set("threshold_kind", value.get());
    }
    if (strategies != nullptr) {
        o.strategies = convert_argument("strategies", strategies, convert_text_list);
    } else {
        o.strategies = {"best_match"};
    }
    Owned names = Owned::steal(PyTuple_New(static_cast<Py_ssize_t>(o.strategies.size())));
    if (!names) throw PythonErrorPending{};
    for (std::size_t i = 0; i < o.strategies.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(
            o.strategies[i].data(), static_cast<Py_ssize_t>(o.strategies[i].size()));
        if (name == nullptr) throw PythonErrorPending{};
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
    }
    set("strategies", names.get());
    return o;
}

PyObject* pattern_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* keywords[] = {"patterns",  "mode",           "tokenizer_pattern",
                                         "case_insensitive", "special_char_insensitive",
                                         "metric",    "threshold",      "threshold_kind",
                                         "strategies", nullptr};
        PyObject* patterns_argument = nullptr;
        PyObject* mode_argument = nullptr;
        PyObject* tokenizer_pattern = nullptr;
        PyObject* case_insensitive = nullptr;
        PyObject* special_char_insensitive = nullptr;
        PyObject* metric = nullptr;
        PyObject* threshold = nullptr;
        PyObject* threshold_kind = nullptr;
        PyObject* strategies = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOOOOOO:PatternSet",
                                         const_cast<char**>(keywords), &patterns_argument,
                                         &mode_argument, &tokenizer_pattern, &case_insensitive,
                                         &special_char_insensitive, &metric, &threshold,
                                         &threshold_kind, &strategies)) {
            return nullptr;
        }
        Owned patterns;
        std::vector<std::string> texts = convert_patterns(patterns_argument, patterns);
        const Mode mode = convert_mode(mode_argument);
        Owned options = Owned::steal(PyDict_New());
        if (!options) return nullptr;
        pattern_set::Options converted =
            convert_options(mode, tokenizer_pattern, case_insensitive, special_char_insensitive,
                            metric, threshold, threshold_kind, strategies, options.get());
        auto set = std::make_unique<pattern_set::PatternSet>(std::move(texts), std::move(converted));
        Owned self = Owned::steal(type->tp_alloc(type, 0));
        if (!self) return nullptr;
        PatternSetObject* object = as_set(self.get());
        object->set = set.release();
        object->patterns = patterns.release();
        object->mode = Py_NewRef(mode_argument);
        object->options = options.release();
        return self.release();
    });
}

void pattern_set_dealloc(PyObject* self) {
    PatternSetObject* object = as_set(self);
    delete object->set;
    Py_XDECREF(object->patterns);
    Py_XDECREF(object->mode);
    Py_XDECREF(object->options);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

Py_ssize_t pattern_set_length(PyObject* self) { return PyTuple_GET_SIZE(as_set(self)->patterns); }

PyObject* pattern_set_patterns(PyObject* self, void*) { return Py_NewRef(as_set(self)->patterns); }

// PatternSet(['new york', 'york'], 'exact_raw', case_insensitive=False, ...)
// with a count instead of the list once it is long.
PyObject* pattern_set_repr(PyObject* self) {
    PatternSetObject* object = as_set(self);
    constexpr Py_ssize_t shown = 5;
    const Py_ssize_t size = PyTuple_GET_SIZE(object->patterns);
    Owned patterns;
    if (size <= shown) {
        patterns = Owned::steal(PyObject_Repr(object->patterns));
    } else {
        Owned head = Owned::steal(PyTuple_GetSlice(object->patterns, 0, shown));
        if (!head) return nullptr;
        patterns = Owned::steal(
            PyUnicode_FromFormat("%R + <%zd more>", head.get(), size - shown));
    }
    if (!patterns) return nullptr;
    Owned text = Owned::steal(PyUnicode_FromFormat("PatternSet(%U, %R", patterns.get(),
                                                   object->mode));
    if (!text) return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(object->options, &position, &key, &value)) {
        Owned item = Owned::steal(PyUnicode_FromFormat("%U, %U=%R", text.get(), key, value));
        if (!item) return nullptr;
        text = std::move(item);
    }
    return PyUnicode_FromFormat("%U)", text.get());
}

// Pickled as the patterns and the options: unpickling builds the index anew.
PyObject* pattern_set_reduce(PyObject* self, PyObject*) {
    PatternSetObject* object = as_set(self);
    Owned copyreg = Owned::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return nullptr;
    Owned rebuild = Owned::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!rebuild) return nullptr;
    return Py_BuildValue("(O(O(OO)O))", rebuild.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)),
                         object->patterns, object->mode, object->options);
}

// The ints of the rows, each made once and shared (an int is immutable, so
// the caller cannot tell): pattern indices from a table by index where the
// rows outnumber the patterns, positions from a small table by value, since
// rows in order of start meet the same places again within a short stretch.
class RowInts {
public:
    RowInts(std::size_t patterns, std::size_t rows) {
        if (rows > patterns) patterns_.resize(patterns);
    }

    PyObject* pattern(std::size_t j) {
        if (patterns_.empty()) return checked(PyLong_FromSize_t(j));
        Owned& made = patterns_[j];
        if (!made) made = Owned::steal(checked(PyLong_FromSize_t(j)));
        return Py_NewRef(made.get());
    }

    PyObject* position(std::uint64_t at) {
        Place& place = places_[at % places];
        if (!place.object || place.value != at) {
            place.object = Owned::steal(checked(PyLong_FromUnsignedLongLong(at)));
            place.value = at;
        }
        return Py_NewRef(place.object.get());
    }

private:
    static constexpr std::size_t places = 256;
    struct Place {
        std::uint64_t value = 0;
        Owned object;
    };
    std::vector<Owned> patterns_;
    std::array<Place, places> places_;
};

// Rows turned into tuples between two hand-backs of the rows' pages.
constexpr std::size_t rows_per_release = std::size_t{1} << 15;

// The rows as a list of (pattern_index, start, end, score) tuples, for a set
// of `patterns` patterns. Runs of equal scores share one float object (equal
// to the bit). The list is filled from its end, and the rows already turned
// into tuples are handed back to the system as it goes, so that the rows
// and the list they become do not take memory side by side.
PyObject* row_list(std::vector<pattern_set::Row>& rows, std::size_t patterns) {
    Owned list = Owned::steal(checked(PyList_New(static_cast<Py_ssize_t>(rows.size()))));
    RowInts ints(patterns, rows.size());
    Owned score;
    std::uint64_t score_bits = 0;
    for (std::size_t i = rows.size(); i-- > 0;) {
        if ((i + 1) % rows_per_release == 0) {  // the rows from i + 1 on are done with
            pages::release(rows.data() + i + 1,
                           (rows.capacity() - i - 1) * sizeof(pattern_set::Row));
        }
        const pattern_set::Row& row = rows[i];
        const auto bits = std::bit_cast<std::uint64_t>(row.candidate.score);
        if (!score || bits != score_bits) {
            score = Owned::steal(checked(PyFloat_FromDouble(row.candidate.score)));
            score_bits = bits;
        }
        PyObject* tuple = checked(PyTuple_New(4));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple);
        PyTuple_SET_ITEM(tuple, 0, ints.pattern(row.pattern));
        PyTuple_SET_ITEM(tuple, 1, ints.position(row.candidate.start));
        PyTuple_SET_ITEM(tuple, 2, ints.position(row.candidate.end));
        PyTuple_SET_ITEM(tuple, 3, Py_NewRef(score.get()));
        PyObject_GC_UnTrack(tuple);
    }
    return list.release();
}

const FunctionDescription search_description{"search", {"s", "across_patterns"}, 1};

// The check a search runs now and then: signal handlers run only under the
// interpreter lock, so it takes the lock back for a moment to run them. One
// that raises (Ctrl-C's) abandons the search, its exception set for this
// thread.
void run_signal_handlers() {
    const PyGILState_STATE state = PyGILState_Ensure();
    const int status = PyErr_CheckSignals();
    PyGILState_Release(state);
    if (status < 0) throw PythonErrorPending{};
}

// threading.main_thread, kept from the module's creation.
PyObject* main_thread_function = nullptr;

// Whether signal handlers run on this thread: only on the main thread. Off
// it, a search checks nothing, since waiting for the lock to run no handler
// stalls it for as long as a thread running Python keeps the lock (up to the
// switch interval, each time). Asked at each call (under the lock): after a
// fork, the thread that forked is the child's main thread.
bool on_main_thread() {
    Owned thread = Owned::steal(checked(PyObject_CallNoArgs(main_thread_function)));
    Owned ident = Owned::steal(checked(PyObject_GetAttrString(thread.get(), "ident")));
    const unsigned long main = PyLong_AsUnsignedLong(ident.get());
    if (main == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw PythonErrorPending{};
    return main == PyThread_get_thread_ident();
}

PyObject* pattern_set_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (nargs > 1) {
            PyErr_Format(PyExc_TypeError,
                         "search() takes 1 positional argument but %zd were given", nargs);
            return nullptr;
        }
        Slots slots;
        extract_arguments_fastcall(search_description, args, nargs, kwnames, slots);
        // The str's UTF-8 is read without the lock: a str never changes, and
        // the caller's reference keeps it, and the UTF-8 it caches, alive
        // until the call returns. The core reads it as it stands or prepares
        // a copy, and keeps nothing of it.
        const LentText s = convert_argument("s", slots[0], convert_lent_text);
        const bool across = slots[1] != nullptr &&
                            convert_argument("across_patterns", slots[1], convert_flag);
        const pattern_set::PatternSet& set = *as_set(self)->set;
        const interrupt::Check check = on_main_thread() ? run_signal_handlers : nullptr;
        std::vector<pattern_set::Row> rows;
        std::exception_ptr failed;
        Py_BEGIN_ALLOW_THREADS
        try {
            const interrupt::Scope signals(check);
            rows = set.search(s.utf8, across, s.ascii);
        } catch (...) {
            failed = std::current_exception();
        }
        Py_END_ALLOW_THREADS
        if (failed) std::rethrow_exception(failed);
        return row_list(rows, set.patterns().size());
    });
}

PyMethodDef pattern_set_methods[] = {
    {"search", fastcall<pattern_set_search>(), METH_FASTCALL | METH_KEYWORDS,
     "search($self, s, *, across_patterns=False)\n--\n\n"
     "Every pattern's results in s, as (pattern_index, start, end, score) tuples sorted by\n"
     "start, then by pattern_index. With across_patterns, overlaps between patterns are\n"
     "resolved by the set's strategies."},
    {"__reduce__", pattern_set_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef pattern_set_getset[] = {
    {"patterns", pattern_set_patterns, nullptr, "The patterns, as a tuple, in index order.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot pattern_set_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(pattern_set_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pattern_set_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(pattern_set_repr)},
    {Py_tp_methods, pattern_set_methods},
    {Py_tp_getset, pattern_set_getset},
    {Py_sq_length, reinterpret_cast<void*>(pattern_set_length)},
    {Py_tp_doc, const_cast<char*>(
        "PatternSet(patterns, mode, *, tokenizer_pattern=None, case_insensitive=False, "
        "special_char_insensitive=False, metric=None, threshold=None, threshold_kind=0, "
        "strategies=('best_match',))\n"
        "--\n\n"
        "A list of patterns prepared once and searched together, with the results that\n"
        "one spotter call per pattern gives. mode is 'exact_raw', 'exact_token',\n"
        "'fuzzy_raw' or 'fuzzy_token'.")},
    {0, nullptr},
};

PyType_Spec pattern_set_spec = {
    "spotter_many.PatternSet",
    sizeof(PatternSetObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    pattern_set_slots,
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "spotter_many",
    "Find every pattern of a list in a text in one pass, exactly or fuzzily, with the results "
    "of one spotter call per pattern.",
    0,
    nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

PyObject* make_module() {
    Owned module = Owned::steal(PyModule_Create(&module_definition));
    if (!module) return nullptr;
    Owned type = Owned::steal(PyType_FromModuleAndSpec(module.get(), &pattern_set_spec, nullptr));
    if (!type) return nullptr;
    if (main_thread_function == nullptr) {
        Owned threading = Owned::steal(PyImport_ImportModule("threading"));
        if (!threading) return nullptr;
        main_thread_function = PyObject_GetAttrString(threading.get(), "main_thread");
        if (main_thread_function == nullptr) return nullptr;
    }
    if (PyModule_AddObjectRef(module.get(), "PatternSet", type.get()) < 0) return nullptr;
    // The one type that both modules raise for a native failure, named here
    // (though not in __all__) so that callers can catch it.
    PyObject* panic_type = panic_exception_type();
    if (panic_type == nullptr ||
        PyModule_AddObjectRef(module.get(), "PanicException", panic_type) < 0) {
        return nullptr;
    }
    Owned all = Owned::steal(Py_BuildValue("[s]", "PatternSet"));
    if (!all || PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
    return module.release();
}

}  // namespace

}  // namespace spotter::python

PyMODINIT_FUNC PyInit_spotter_many() {
    return spotter::python::guarded([] { return spotter::python::make_module(); });
}
