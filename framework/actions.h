#pragma once
// Actions: values whose type names a command ("namespace::Verb"). Key bindings,
// menu items and buttons hold typed action values and hand them to a window,
// which offers them to listeners along the focus path and then to the
// application-wide handlers.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace fw {

class Action;
using BoxedAction = std::unique_ptr<Action>;

// The action interface. Values are immutable once built.
class Action {
 public:
  virtual ~Action() = default;
  virtual std::type_index type() const = 0;
  virtual BoxedAction boxed_clone() const = 0;
  // True when `other` is the same action: same type and, for actions with data,
  // equal data.
  virtual bool partial_eq(const Action& other) const = 0;
  // The full name, "namespace::Name".
  virtual std::string_view name() const = 0;

  template <class A>
  const A* as() const {
    return type() == std::type_index(typeid(A)) ? static_cast<const A*>(this) : nullptr;
  }
  template <class A>
  bool is() const {
    return type() == std::type_index(typeid(A));
  }
};

namespace detail {
template <class T>
concept HasEquality = requires(const T& a, const T& b) {
  { a == b } -> std::convertible_to<bool>;
};
template <class T>
concept HasFromJson = requires(const nlohmann::json& j) {
  { T::from_json(j) } -> std::convertible_to<std::optional<T>>;
};
}  // namespace detail

// Base of concrete actions: `struct Quit : fw::ActionBase<Quit> { static constexpr
// std::string_view NAME = "vantrel::Quit"; };`. An action with data defines
// operator== (equality compares the data) and optionally a static
// `std::optional<T> from_json(const nlohmann::json&)`.
template <class Derived>
class ActionBase : public Action {
 public:
  std::type_index type() const override { return std::type_index(typeid(Derived)); }
  BoxedAction boxed_clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  bool partial_eq(const Action& other) const override {
    const Derived* o = other.as<Derived>();
    if (!o) return false;
    if constexpr (detail::HasEquality<Derived>) {
      return static_cast<const Derived&>(*this) == *o;
    } else {
      return true;
    }
  }
  std::string_view name() const override { return Derived::NAME; }
};

// A shared, immutable action value. Copying shares the value (actions never
// change, so sharing and cloning are indistinguishable).
class ActionRef {
 public:
  ActionRef() = default;
  template <class A>
    requires std::derived_from<A, Action>
  ActionRef(A action) : ptr_(std::make_shared<A>(std::move(action))) {}
  explicit ActionRef(BoxedAction boxed) : ptr_(std::move(boxed)) {}

  const Action& operator*() const { return *ptr_; }
  const Action* operator->() const { return ptr_.get(); }
  const Action* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const ActionRef& o) const {
    if (!ptr_ || !o.ptr_) return ptr_ == o.ptr_;
    return ptr_->partial_eq(*o.ptr_);
  }

 private:
  std::shared_ptr<const Action> ptr_;
};

// The framework's own no-op action. A key binding to it matches a keystroke but
// dispatches nothing: the keystroke goes on to the focused text input as typed
// text.
struct NoAction final : ActionBase<NoAction> {
  static constexpr std::string_view NAME = "fw::NoAction";
};

// One record of the action registry.
struct ActionRecord {
  std::string_view name;
  std::type_index type;
  // Builds a value from JSON; null when the JSON does not describe one.
  BoxedAction (*build)(const nlohmann::json& value);
  std::optional<nlohmann::json> (*schema)();  // null: no schema
  std::vector<std::string_view> deprecated_aliases;
  std::optional<std::string_view> deprecation_message;
  std::optional<std::string_view> documentation;
};

namespace actions {
// Adds a record to the process-wide registry (usually through FW_ACTION at
// static-initialisation time). A second record with the same name panics.
void register_action(ActionRecord record);
// Every registered record, in registration order.
const std::vector<ActionRecord>& all();
// The record of a full name; null for unknown names (bare names never match).
const ActionRecord* find(std::string_view name);
// Builds an action by full name from JSON; null for unknown names and
// rejected data.
BoxedAction build(std::string_view name, const nlohmann::json& value);

template <class A>
ActionRecord record_for() {
  BoxedAction (*build)(const nlohmann::json&) = [](const nlohmann::json& j) -> BoxedAction {
    if constexpr (detail::HasFromJson<A>) {
      auto v = A::from_json(j);
      if (!v) return nullptr;
      return std::make_unique<A>(std::move(*v));
    } else {
      (void)j;  // data-less: whatever the value is, it is ignored
      return std::make_unique<A>();
    }
  };
  return ActionRecord{A::NAME, std::type_index(typeid(A)), build, [] { return std::optional<nlohmann::json>(); },
                      {}, std::nullopt, std::nullopt};
}

// Registers several action types at once: an explicit list that start-up code
// can call before the first window opens, where static registration is not
// wanted (registrars in a static library are dropped with unreferenced
// objects).
template <class... A>
void register_actions() {
  (register_action(record_for<A>()), ...);
}

template <class A>
struct Registrar {
  Registrar() { register_action(record_for<A>()); }
};
}  // namespace actions

}  // namespace fw

// Declares a data-less action type `ns::Name` with the full name "ns::Name" and
// registers it. Use at namespace scope, outside any namespace.
#define FW_ACTION(ns, Name)                                                       \
  namespace ns {                                                                  \
  struct Name final : ::fw::ActionBase<Name> {                                    \
    static constexpr std::string_view NAME = #ns "::" #Name;                      \
  };                                                                              \
  }

// Registers an action type declared with FW_ACTION (or by hand); put it in one
// source file per action.
#define FW_REGISTER_ACTION(Type) \
  static const ::fw::actions::Registrar<Type> FW_CONCAT_(fw_action_registrar_, __COUNTER__){};
#define FW_CONCAT_(a, b) FW_CONCAT2_(a, b)
#define FW_CONCAT2_(a, b) a##b
