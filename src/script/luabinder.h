#pragma once

// Turns ordinary native callables into native functions for Lua (LuaCppFunction): the stack is
// fitted to the parameter count (extra arguments dropped, missing ones nil), each argument is
// converted with luavalue_cast (last first), the callable runs and its result is pushed.

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/luainterface.h"

namespace luabinder {

// Logs "Lua warning: member function call skipped because the passed object is nil".
void warnNilObject();
// The same warning for an object of another class, naming the given and the expected class.
void warnObjectOfAnotherClass(std::string_view given, std::string_view expected);

template<typename T> using plain = std::remove_cvref_t<T>;

// How an argument is held while the call runs: views are backed by an owned string.
template<typename T> using argument_storage = std::conditional_t<std::is_same_v<plain<T>, std::string_view>, std::string, plain<T>>;

// What a bound callable hands back by value: references are copied out, void stays void.
template<typename R> using returned = std::conditional_t<std::is_reference_v<R>, plain<R>, R>;

template<typename R, typename... A> struct signature_base
{
    using result = R;
    using args = std::tuple<A...>;
};

// Result and parameter types of a callable.
template<typename F> struct signature : signature<decltype(&F::operator())>
{
};
template<typename R, typename... A> struct signature<R (*)(A...)> : signature_base<R, A...>
{
};
template<typename R, typename... A> struct signature<R (*)(A...) noexcept> : signature_base<R, A...>
{
};
template<typename R, typename C, typename... A> struct signature<R (C::*)(A...)> : signature_base<R, A...>
{
};
template<typename R, typename C, typename... A> struct signature<R (C::*)(A...) const> : signature_base<R, A...>
{
};
template<typename R, typename C, typename... A> struct signature<R (C::*)(A...) noexcept> : signature_base<R, A...>
{
};
template<typename R, typename C, typename... A> struct signature<R (C::*)(A...) const noexcept> : signature_base<R, A...>
{
};

// A tuple type without its first element.
template<typename T> struct tuple_tail;
template<typename H, typename... T> struct tuple_tail<std::tuple<H, T...>>
{
    using type = std::tuple<T...>;
};

// Result, class and parameter types of a member function pointer.
template<typename M> struct member_traits;
template<typename R, typename C, typename... A> struct member_traits<R (C::*)(A...)> : signature_base<R, A...>
{
    using cls = C;
};
template<typename R, typename C, typename... A> struct member_traits<R (C::*)(A...) const> : signature_base<R, A...>
{
    using cls = C;
};
template<typename R, typename C, typename... A> struct member_traits<R (C::*)(A...) noexcept> : signature_base<R, A...>
{
    using cls = C;
};
template<typename R, typename C, typename... A> struct member_traits<R (C::*)(A...) const noexcept> : signature_base<R, A...>
{
    using cls = C;
};

template<typename T> void cast_argument(int index, T& out)
{
    if (!luavalue_cast(index, out)) throwLuaCastError<T>(index);
}

// Converts stack values First..First+N-1 into the tuple, the last argument first.
template<std::size_t N, int First = 1> struct pack_values_into_tuple
{
    template<typename Tuple> static void call(Tuple& tuple) { call(tuple, std::make_index_sequence<N> {}); }

private:
    template<typename Tuple, std::size_t... I> static void call(Tuple& tuple, std::index_sequence<I...>)
    {
        (cast_argument(static_cast<int>(First + N - 1 - I), std::get<N - 1 - I>(tuple)), ...);
    }
};

// Hands a held argument to a parameter of type A (by-value parameters take it over).
template<typename A, typename S> decltype(auto) pass_argument(S& stored)
{
    if constexpr (std::is_same_v<plain<A>, std::string_view>)
        return std::string_view(stored);
    else
        return std::forward<A>(stored);
}

// The object a member function is called on. nil, an object already collected and an object of
// another class give nullptr after the nil-object warning; a value that is no object at all is a
// cast error. The userdata stays on the stack during the call and keeps the object alive.
template<class C> C* cast_self(int index)
{
    if (lua_isnoneornil(g_lua.L, index)) [[unlikely]] {
        warnNilObject();
        return nullptr;
    }
    LuaObjectPtr* holder = g_lua.toObjectHolder(index);
    if (!holder) [[unlikely]]
        throw LuaBadValueCastException(luaCastSourceName(index), stdext::demangle_type<C>());
    LuaObject* obj = holder->get();
    if (!obj) [[unlikely]] {
        warnNilObject();
        return nullptr;
    }
    if constexpr (std::is_same_v<C, LuaObject>) {
        return obj;
    } else {
        C* self = dynamic_cast<C*>(obj);
        if (!self) [[unlikely]]
            warnObjectOfAnotherClass(obj->getClassName(), stdext::demangle_type<C>());
        return self;
    }
}

template<typename R, typename F, typename Tuple> int call_fun_and_push_result(const F& f, Tuple& tuple, LuaInterface* lua)
{
    if constexpr (std::is_void_v<R>) {
        std::apply(f, std::move(tuple));
        return 0;
    } else {
        return lua->polymorphicPush(std::apply(f, std::move(tuple)));
    }
}

template<typename R, typename F, typename... A> LuaCppFunction bind_with_signature(F f, std::tuple<A...>*)
{
    return [f = std::move(f)](LuaInterface* lua) -> int {
        constexpr int n = sizeof...(A);
        // Extra arguments are dropped, missing ones read as nil. Results come from the top, so
        // without parameters the stack may stay as it is.
        if constexpr (n > 0) lua->setTop(n);
        std::tuple<argument_storage<A>...> tuple;
        pack_values_into_tuple<n>::call(tuple);
        return call_fun_and_push_result<R>(f, tuple, lua);
    };
}

// The native function for a callable with parameters P1..Pn and result R.
template<typename F> LuaCppFunction bind_fun_specializer(const F& f)
{
    using Fn = std::decay_t<F>;
    using Sig = signature<Fn>;
    return bind_with_signature<typename Sig::result>(Fn(f), static_cast<typename Sig::args*>(nullptr));
}

template<typename R, class C, typename M, typename... A> auto make_mem_func_impl(M f, std::tuple<A...>*)
{
    return [f](const std::shared_ptr<C>& obj, A... args) -> returned<R> {
        if (!obj) {
            warnNilObject();
            if constexpr (std::is_void_v<R>)
                return;
            else
                return returned<R> {};
        }
        return ((*obj).*f)(std::forward<A>(args)...);
    };
}

// A callable taking the object (shared pointer to the member's class) and the parameters; a nil
// object logs the warning and gives the default result.
template<typename M> auto make_mem_func(M f)
{
    using T = member_traits<M>;
    return make_mem_func_impl<typename T::result, typename T::cls>(f, static_cast<typename T::args*>(nullptr));
}

template<typename R, class C, typename M, typename... A> auto make_mem_func_singleton_impl(M f, C* instance, std::tuple<A...>*)
{
    return [f, instance](A... args) -> returned<R> { return (instance->*f)(std::forward<A>(args)...); };
}

// A callable taking the parameters and calling the member on the fixed instance.
template<typename F, class C> auto make_mem_func_singleton(F C::*f, C* instance)
{
    using M = F C::*;
    using T = member_traits<M>;
    return make_mem_func_singleton_impl<typename T::result>(f, instance, static_cast<typename T::args*>(nullptr));
}

// A member function called from Lua: the object is the first argument, the parameters follow.
// Same behaviour as bind_fun_specializer(make_mem_func(f)), without taking a counted reference
// to the object for the call. `f` is a member function of C or a callable taking a C* first.
template<typename R, class C, typename M, typename... A> LuaCppFunction bind_member(M f, std::tuple<A...>*)
{
    return [f](LuaInterface* lua) -> int {
        constexpr int n = sizeof...(A);
        lua->setTop(n + 1);
        std::tuple<argument_storage<A>...> tuple;
        pack_values_into_tuple<n, 2>::call(tuple);
        C* self = cast_self<C>(1);
        if (!self) {
            if constexpr (std::is_void_v<R>)
                return 0;
            else
                return lua->polymorphicPush(returned<R> {});
        }
        const auto call = [&](argument_storage<A>&... args) -> returned<R> { return std::invoke(f, self, pass_argument<A>(args)...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(call, tuple);
            return 0;
        } else {
            return lua->polymorphicPush(std::apply(call, tuple));
        }
    };
}

// Member functions; one written in the engine's own convention (int(LuaInterface*)) gets the
// stack with the object removed.
template<typename F, class C> LuaCppFunction bind_mem_fun(F C::*f)
{
    using M = F C::*;
    static_assert(std::is_member_function_pointer_v<M>, "only member functions can be bound");
    if constexpr (std::is_same_v<M, int (C::*)(LuaInterface*)>) {
        return [f](LuaInterface* lua) -> int {
            C* self = cast_self<C>(1);
            if (!self) return 0;
            // owned here once its userdata leaves the stack
            const LuaObjectPtr owner = *lua->toObjectHolder(1);
            lua->remove(1);
            return (self->*f)(lua);
        };
    } else {
        using T = member_traits<M>;
        return bind_member<typename T::result, typename T::cls>(f, static_cast<typename T::args*>(nullptr));
    }
}

// A member written as a callable over the object (a C*, never null) and the parameters; the
// object is taken as by bind_mem_fun.
template<class C, typename F> LuaCppFunction bind_mem_callable(F f)
{
    using Sig = signature<std::decay_t<F>>;
    return bind_member<typename Sig::result, C>(std::move(f), static_cast<typename tuple_tail<typename Sig::args>::type*>(nullptr));
}

} // namespace luabinder
