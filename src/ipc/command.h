#pragma once
// The frame every IPC command runs in. A command is a typed function, its body; its parameters
// and result say what the frame does:
//   shell::App&      the application (the page does not send it)
//   ipc::State<T>    shared state registered with app.manage<T>(...), looked up by type
//   any other T      an argument the page sends under the command's key for it, decoded by IpcType<T>
//   returns void     the call answers null
//   returns T        the call answers the value (the bindings give the value itself)
//   returns common::Result<T> / common::Status
//                    the value, or the error text (the bindings give {status, data} / {status, error})
// Parameters are obtained in their order; the first one that cannot be had answers the call with
// its error and the body does not run. A body that throws answers "<command> panicked: <what>".
#include "common/result.h"
#include "ipc/types.h"
#include "shell/app.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::ipc {

// A body's parameter that is shared application state.
template <class T>
class State {
public:
    explicit State(std::shared_ptr<T> value) : value_(std::move(value)) {}
    T* operator->() const { return value_.get(); }
    T& operator*() const { return *value_; }
    const std::shared_ptr<T>& shared() const { return value_; }

private:
    std::shared_ptr<T> value_;
};

// Sync: runs on the main thread within the call. Async: runs on the command pool (apart from the
// task pool that dictations use), the call returns at once. Setting: a change of the settings; runs
// on the command pool too, but one at a time in the order the calls came, so that no settings write
// runs on the main thread and the writes keep their order. Handler: answered by the dispatcher
// itself, within the call.
enum class Mode { Sync, Async, Setting, Handler };

// The windows whose pages may call a command.
using WindowSet = std::uint8_t;
namespace window_sets {
inline constexpr WindowSet MAIN = 1;
inline constexpr WindowSet RECORDING = 2; // the recording overlay
inline constexpr WindowSet REVIEW = 4;    // the review card
inline constexpr WindowSet ALL = MAIN | RECORDING | REVIEW;
} // namespace window_sets
// The set bit of a window label ("main", "recording_overlay", "review_overlay"); 0 for others.
WindowSet window_bit(std::string_view label);

enum class ResultShape { None, Value, ResultOrError };

struct ArgDescription {
    std::string name; // snake_case
    TypeExpr type;
};

struct CommandDescription {
    std::string name;
    bool is_async = false;
    std::vector<ArgDescription> args; // what the page sends, in order
    ResultShape result = ResultShape::None;
    TypeExpr ok;    // Value, ResultOrError
    TypeExpr error; // ResultOrError: always a string
    std::string docs;
};

// One call on its way through the frame.
struct Call {
    shell::App& app;
    shell::IpcRequest& request;
    std::string_view command;
    std::span<const std::string_view> keys; // one per parameter other than the application
};

// ---- texts --------------------------------------------------------------------------------------
std::string missing_state_text(std::string_view key, std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string panicked_text(std::string_view command, std::string_view what);

// "providerId" -> "provider_id"
std::string snake_case(std::string_view camel);

// The argument under `key`, or null when the arguments are no object or lack it (no allocation).
const common::ojson* find_argument(const common::ojson& args, std::string_view key);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsState : std::false_type {};
template <class T>
struct IsState<State<T>> : std::true_type {};

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<common::Result<T>> : std::true_type {
    using Ok = T;
};

// One parameter of a body: how it is obtained and handed over.
template <class P>
struct Param {
    using T = std::remove_cvref_t<P>;
    using Slot = std::optional<T>;
    static constexpr bool kKeyed = true;
    static constexpr bool kArgument = true;

    static bool obtain(Call& c, std::string_view key, Slot& slot) {
        auto reject = [&](std::string_view reason) {
            c.request.responder.error(invalid_args_text(key, c.command, reason));
            return false;
        };
        if (c.request.raw_body) return reject(bytes_payload_reason(c.command, key));
        const common::ojson* value = find_argument(c.request.args, key);
        if (!value) {
            if constexpr (IsOptional<T>::value) {
                slot.emplace();
                return true;
            } else {
                return reject(missing_key_reason(c.command, key));
            }
        }
        auto decoded = ipc::decode<T>(*value);
        if (!decoded) return reject(decoded.error().to_string());
        slot.emplace(std::move(*decoded));
        return true;
    }
    static T&& pass(Slot& slot) { return std::move(*slot); }
};

template <>
struct Param<shell::App&> {
    using Slot = shell::App*;
    static constexpr bool kKeyed = false;
    static constexpr bool kArgument = false;
    static bool obtain(Call& c, std::string_view, Slot& slot) {
        slot = &c.app;
        return true;
    }
    static shell::App& pass(Slot& slot) { return *slot; }
};

template <class S>
    requires IsState<std::remove_cvref_t<S>>::value
struct Param<S> {
    using T = std::remove_cvref_t<S>;
    using Slot = std::optional<T>;
    static constexpr bool kKeyed = true;
    static constexpr bool kArgument = false;
    static bool obtain(Call& c, std::string_view key, Slot& slot) {
        using Managed = std::remove_cvref_t<decltype(*std::declval<T>())>;
        auto value = c.app.try_state<Managed>();
        if (!value) {
            c.request.responder.error(missing_state_text(key, c.command));
            return false;
        }
        slot.emplace(std::move(value));
        return true;
    }
    static T& pass(Slot& slot) { return *slot; }
};

template <class F>
struct Body;
template <class R, class... A>
struct Body<R (*)(A...)> {
    using Result = R;
    using Params = std::tuple<A...>;
    static constexpr std::size_t kArity = sizeof...(A);
};

// How many keyed parameters come before parameter i (i == arity: all of them).
template <class Tuple>
struct Keys;
template <class... A>
struct Keys<std::tuple<A...>> {
    static constexpr std::size_t before(std::size_t i) {
        constexpr bool keyed[] = {Param<A>::kKeyed..., false};
        std::size_t n = 0;
        for (std::size_t k = 0; k < i; ++k) n += keyed[k] ? 1 : 0;
        return n;
    }
};

} // namespace detail

template <auto Fn>
struct Command {
    using Traits = detail::Body<decltype(Fn)>;
    using R = typename Traits::Result;

    // The keys the command's line in the table must give (parameters other than the application).
    static constexpr std::size_t kKeyCount = detail::Keys<typename Traits::Params>::before(Traits::kArity);

    // Obtains the parameters, runs the body and answers; never throws.
    static void run(Call& c) {
        try {
            invoke(c, std::make_index_sequence<Traits::kArity>{});
        } catch (const std::exception& e) {
            c.request.responder.error(panicked_text(c.command, e.what()));
        } catch (...) {
            c.request.responder.error(panicked_text(c.command, "unknown panic"));
        }
    }

    static CommandDescription describe(TypeCollection& types, std::string_view name, Mode mode,
                                       std::span<const std::string_view> keys) {
        CommandDescription d;
        d.name = std::string(name);
        d.is_async = mode == Mode::Async || mode == Mode::Setting;
        describe_args(types, keys, d, std::make_index_sequence<Traits::kArity>{});
        if constexpr (std::is_void_v<R>) {
            d.result = ResultShape::None;
        } else if constexpr (detail::IsResult<R>::value) {
            using Ok = typename detail::IsResult<R>::Ok;
            d.result = ResultShape::ResultOrError;
            if constexpr (std::is_void_v<Ok>)
                d.ok = TypeExpr::unit();
            else
                d.ok = ipc::describe<Ok>(types);
            d.error = TypeExpr::primitive("string");
        } else {
            d.result = ResultShape::Value;
            d.ok = ipc::describe<R>(types);
        }
        return d;
    }

private:
    template <std::size_t I>
    using ParamAt = detail::Param<std::tuple_element_t<I, typename Traits::Params>>;

    template <std::size_t I>
    static constexpr std::size_t kKeyOf = detail::Keys<typename Traits::Params>::before(I);

    template <std::size_t... I>
    static void invoke(Call& c, std::index_sequence<I...>) {
        std::tuple<typename ParamAt<I>::Slot...> slots;
        const bool ready = (... && ParamAt<I>::obtain(c, key_at<I>(c), std::get<I>(slots)));
        if (!ready) return;
        if constexpr (std::is_void_v<R>) {
            Fn(ParamAt<I>::pass(std::get<I>(slots))...);
            c.request.responder.ok(nullptr);
        } else if constexpr (detail::IsResult<R>::value) {
            R result = Fn(ParamAt<I>::pass(std::get<I>(slots))...);
            if (!result) {
                c.request.responder.error(std::move(result.error()));
            } else if constexpr (std::is_void_v<typename detail::IsResult<R>::Ok>) {
                c.request.responder.ok(nullptr);
            } else {
                c.request.responder.ok(ipc::encode(*result));
            }
        } else {
            c.request.responder.ok(ipc::encode(Fn(ParamAt<I>::pass(std::get<I>(slots))...)));
        }
    }

    template <std::size_t I>
    static std::string_view key_at(const Call& c) {
        if constexpr (ParamAt<I>::kKeyed)
            return c.keys[kKeyOf<I>];
        else
            return {};
    }

    template <std::size_t... I>
    static void describe_args([[maybe_unused]] TypeCollection& types, [[maybe_unused]] std::span<const std::string_view> keys,
                              [[maybe_unused]] CommandDescription& d, std::index_sequence<I...>) {
        (describe_arg<I>(types, keys, d), ...);
    }
    template <std::size_t I>
    static void describe_arg(TypeCollection& types, std::span<const std::string_view> keys, CommandDescription& d) {
        if constexpr (ParamAt<I>::kArgument) {
            using T = typename ParamAt<I>::T;
            d.args.push_back(ArgDescription{snake_case(keys[kKeyOf<I>]), ipc::describe<T>(types)});
        }
    }
};

} // namespace corvane::ipc
