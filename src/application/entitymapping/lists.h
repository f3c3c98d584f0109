// The list form shared by every sub-mapper: a present list with one converted item per input
// item, in input order. An empty or absent input gives a present, empty list.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace entitymapping {

template <class In, class F>
auto MapList(const std::vector<In>& in, F&& convert) {
    std::vector<decltype(convert(in.front()))> out;
    out.reserve(in.size());
    for (const auto& item : in) out.push_back(convert(item));
    return out;
}

template <class In, class F>
auto MapList(const std::optional<std::vector<In>>& in, F&& convert) {
    if (!in) return std::vector<decltype(convert(std::declval<const In&>()))>{};
    return MapList(*in, std::forward<F>(convert));
}

}  // namespace entitymapping
