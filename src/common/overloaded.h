#pragma once
// A visitor made of lambdas, one per alternative: std::visit(common::Overloaded{[](A&) {...}, [](B&) {...}}, v).

namespace common {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace common
