/*
 * Turns the empty values of a decoded reply into null, in place and at every nesting level. Each
 * ClearEmpty overload enters Clear, which visits the fields registered for the record, and
 * ClearMember picks the treatment by member type, going back into Clear for nested records.
 */
#include "application/tncservice/records.h"

#include <tuple>
#include <type_traits>

namespace tncservice {

namespace {

bool EmptyValue(const Any& a) {
    if (a.is_null()) return true;
    if (a.is_string()) return a.get_ref<const std::string&>().empty();
    if (a.is_boolean()) return !a.get<bool>();
    if (a.is_number()) return a.get<double>() == 0;
    if (a.is_array() || a.is_object()) return a.empty();
    return false;
}

template <class T>
struct IsVec : std::false_type {};
template <class T>
struct IsVec<std::vector<T>> : std::true_type {};
template <class T>
struct IsBoxed : std::false_type {};
template <class T>
struct IsBoxed<jsoncodec::Box<T>> : std::true_type {};

// Declared ahead because Clear and ClearMember call each other.
template <class T>
void Clear(T& v);

template <class M>
void ClearMember(M& m) {
    // A plain bool or string member matches no branch and stays as it is.
    if constexpr (std::is_same_v<M, Any>) {
        if (EmptyValue(m)) m = nullptr;
    } else if constexpr (IsVec<M>::value) {
        for (auto& e : m) ClearMember(e);
    } else if constexpr (IsBoxed<M>::value) {
        if (m) Clear(*m);
    } else if constexpr (jsoncodec::Record<M>) {
        Clear(m);
    }
}

template <class T>
void Clear(T& v) {
    std::apply([&](const auto&... field) { (ClearMember(v.*(field.member)), ...); }, jsoncodec::FieldsOf<T>());
}

}  // namespace

void ClearEmpty(CostEstimates& v) { Clear(v); }
void ClearEmpty(NearbyDrivers& v) { Clear(v); }
void ClearEmpty(RideTypes& v) { Clear(v); }
void ClearEmpty(EtaEstimates& v) { Clear(v); }

}  // namespace tncservice
