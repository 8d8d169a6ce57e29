// The way in from Python. Every function, method, attribute and type slot the
// interpreter calls is one of the wrappers made here: it binds and converts
// the arguments and runs the body, all inside one error boundary, because a
// C++ exception that reaches the interpreter aborts the process. The method
// and attribute tables are written with these makers only, so an entry point
// cannot leave the boundary out; one list of parameter names gives both the
// binding and the text signature that `inspect.signature` reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "convert.hpp"

namespace quorva::py {

// A string literal as a template argument.
template <std::size_t N>
struct Name {
    char text[N]{};
    constexpr Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    static constexpr std::size_t length = N - 1;
};

namespace entry_detail {

// The value a C entry point returns to report a raised exception.
template <class Result>
Result error_result() noexcept {
    static_assert(!std::is_void_v<Result>, "a function without a result cannot report an error");
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return -1;
}

// Runs `body`; a C++ exception that escapes it becomes a Python exception.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        raise_current_exception();
        return error_result<decltype(body())>();
    }
}

// "name(p1, p2)\n--\n\n", with "$self" first for methods: the header that
// makes CPython publish a text signature and leave __doc__ empty.
template <Name function, bool with_self, Name... params>
constexpr auto make_text_signature() {
    constexpr std::size_t count = sizeof...(params) + (with_self ? 1 : 0);
    constexpr std::size_t size = function.length + 1 + (with_self ? 5 : 0) + (params.length + ... + 0) +
                                 (count > 1 ? 2 * (count - 1) : 0) + 6 + 1;
    std::array<char, size> out{};
    std::size_t at = 0;
    bool first = true;
    const auto append = [&](const char* text) {
        while (*text != '\0') out[at++] = *text++;
    };
    const auto parameter = [&](const char* name) {
        if (!first) append(", ");
        first = false;
        append(name);
    };
    append(function.text);
    append("(");
    if (with_self) parameter("$self");
    (parameter(params.text), ...);
    append(")\n--\n\n");
    return out;
}

template <Name function, bool with_self, Name... params>
inline constexpr auto text_signature = make_text_signature<function, with_self, params...>();

// The names of the parameters, in order.
template <Name... params>
inline constexpr std::array<const char*, sizeof...(params)> names{params.text...};

template <class Function>
struct Parameters;
template <class Result, class... Args>
struct Parameters<Result (*)(Args...)> {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};
template <class Result, class... Args>
struct Parameters<Result (*)(Args...) noexcept> : Parameters<Result (*)(Args...)> {};

template <std::size_t Skip, class Tuple>
struct Drop {
    using type = Tuple;
};
template <std::size_t Skip, class First, class... Rest>
    requires(Skip > 0)
struct Drop<Skip, std::tuple<First, Rest...>> : Drop<Skip - 1, std::tuple<Rest...>> {};

// Converts the bound `objects` to the types of the parameters of `body` that
// follow `leading` (self or the type), in order, and calls `body`.
template <auto body, class... Leading>
PyObject* convert_and_call(const char* function, std::span<const char* const> parameter_names,
                           PyObject* const* objects, Leading... leading) {
    using Values = typename Drop<sizeof...(Leading), typename Parameters<decltype(body)>::type>::type;
    Values values;
    const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (from_python(objects[I], function, parameter_names[I], std::get<I>(values)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<Values>>{});
    if (!converted) return nullptr;
    return std::apply([&](auto&... value) { return body(leading..., value...); }, values);
}

// METH_FASTCALL | METH_KEYWORDS; `body` takes `self` first when `with_self`.
template <auto body, Name function, bool with_self, Name... params>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&]() -> PyObject* {
        constexpr const auto& parameter_names = names<params...>;
        std::array<PyObject*, sizeof...(params)> bound{};
        if (!bind_arguments(function.text, args, nargs, kwnames, parameter_names, bound.data())) return nullptr;
        if constexpr (with_self)
            return convert_and_call<body>(function.text, parameter_names, bound.data(), self);
        else
            return convert_and_call<body>(function.text, parameter_names, bound.data());
    });
}

// "O...O:name", one object per parameter, for PyArg_ParseTupleAndKeywords.
template <Name function, std::size_t count>
constexpr auto make_tuple_format() {
    std::array<char, count + 1 + function.length + 1> out{};
    std::fill_n(out.begin(), count, 'O');
    out[count] = ':';
    std::copy_n(function.text, function.length, out.begin() + count + 1);
    return out;
}

template <Name function, std::size_t count>
inline constexpr auto tuple_format = make_tuple_format<function, count>();

// tp_new: the class called with a tuple and a dict; `body` takes the type first.
template <auto body, Name type_name, Name... params>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> PyObject* {
        constexpr std::size_t count = sizeof...(params);
        std::array<PyObject*, count> bound{};
        if constexpr (count == 0) {
            if (PyTuple_Size(args) != 0 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
                PyErr_Format(PyExc_TypeError, "%s() takes no arguments", type_name.text);
                return nullptr;
            }
        } else {
            // The limited API of 3.10 takes the keywords as char*, never writing them.
            char* keywords[] = {const_cast<char*>(params.text)..., nullptr};
            const bool parsed = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return PyArg_ParseTupleAndKeywords(args, kwargs, tuple_format<type_name, count>.data(), keywords,
                                                   &bound[I]...) != 0;
            }(std::make_index_sequence<count>{});
            if (!parsed) return nullptr;
        }
        return convert_and_call<body>(type_name.text, names<params...>, bound.data(), type);
    });
}

// An attribute's getter; `body` takes self.
template <auto body>
PyObject* get(PyObject* self, void*) noexcept {
    return guarded([&] { return body(self); });
}

// A type slot of any signature. Deallocation reports nothing to Python, so
// a slot without a result must be declared noexcept.
template <auto body>
struct Slot;
template <class Result, class... Args, bool nothrow, Result (*body)(Args...) noexcept(nothrow)>
struct Slot<body> {
    static Result call(Args... args) noexcept {
        if constexpr (std::is_void_v<Result>) {
            static_assert(nothrow, "a slot without a result cannot report an error: declare it noexcept");
            body(args...);
        } else {
            return guarded([&] { return body(args...); });
        }
    }
};

template <auto entry>
PyCFunction as_method() noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

template <Name function, auto body, bool with_self, int flags, Name... params>
PyMethodDef method_entry() noexcept {
    return {function.text, as_method<fastcall<body, function, with_self, params...>>(), flags,
            text_signature<function, with_self, params...>.data()};
}

}  // namespace entry_detail

// Entries of a PyMethodDef table: a module function, a method (its body
// takes self first) and a static method.
template <Name function, auto body, Name... params>
PyMethodDef module_function() noexcept {
    return entry_detail::method_entry<function, body, false, entry_detail::kFastcall, params...>();
}

template <Name function, auto body, Name... params>
PyMethodDef method() noexcept {
    return entry_detail::method_entry<function, body, true, entry_detail::kFastcall, params...>();
}

template <Name function, auto body, Name... params>
PyMethodDef static_method() noexcept {
    return entry_detail::method_entry<function, body, false, entry_detail::kFastcall | METH_STATIC, params...>();
}

// A read-only attribute of a PyGetSetDef table; `body` takes self.
template <Name name, auto body>
PyGetSetDef attribute() noexcept {
    return {name.text, entry_detail::get<body>, nullptr, nullptr, nullptr};
}

// A function slot of a PyType_Slot table.
template <int id, auto body>
PyType_Slot slot() noexcept {
    return {id, reinterpret_cast<void*>(&entry_detail::Slot<body>::call)};
}

// The constructor of a class: its tp_new slot, whose `body` takes the type
// first, and the tp_doc slot that carries its text signature.
template <Name type_name, auto body, Name... params>
struct Constructor {
    static PyType_Slot new_slot() noexcept {
        return {Py_tp_new, reinterpret_cast<void*>(&entry_detail::construct<body, type_name, params...>)};
    }
    static PyType_Slot doc_slot() noexcept {
        return {Py_tp_doc, const_cast<char*>(entry_detail::text_signature<type_name, false, params...>.data())};
    }
};

}  // namespace quorva::py
