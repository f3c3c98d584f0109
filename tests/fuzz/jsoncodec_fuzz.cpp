// The JSON codec's reader: a body read into a record with every kind of member, and what was
// read written back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace fuzzjson {

// Reads the same text three times, into a Tree, a list of Leaf and a free-form Any, so one input
// reaches the codec through different target types. Tree gathers the member kinds, including Leaf
// as a plain member and as list elements, and holds itself through Child. The Tree and the Any are
// written back when their read succeeds; the list is only read.
struct Leaf {
    std::string Text;
    int32_t Small = 0;
    uint8_t Byte = 0;
};
JSONCODEC_RECORD(Leaf,
    JSONCODEC_FIELD(Text, "text", Empty),
    JSONCODEC_FIELD(Small, "small", Empty),
    JSONCODEC_FIELD(Byte, "byte", Empty));

struct Tree {
    std::string Name;
    int64_t Count = 0;
    uint64_t Size = 0;
    double Ratio = 0;
    bool Flag = false;
    instant::Time At;
    std::optional<std::string> Note;
    std::optional<int64_t> Limit;
    std::optional<double> Weight;
    std::optional<instant::Time> Until;
    std::vector<std::string> Tags;
    std::vector<int64_t> Numbers;
    std::optional<std::vector<Leaf>> Leaves;
    std::map<std::string, std::string> Labels;
    jsoncodec::Any Extra;
    Leaf First;
    // A struct cannot hold itself by value, hence the Box. Nesting in the input becomes nesting
    // here: {"child":{"child":{}}} describes two levels below the root.
    jsoncodec::Box<Tree> Child;
    int64_t Hidden = 0;
};
JSONCODEC_RECORD(Tree,
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(Count, "count", Empty),
    JSONCODEC_FIELD(Size, "size", Empty),
    JSONCODEC_FIELD(Ratio, "ratio", Empty),
    JSONCODEC_FIELD(Flag, "flag", Never),
    JSONCODEC_FIELD(At, "at", Never),
    JSONCODEC_FIELD(Note, "note", Empty),
    JSONCODEC_FIELD(Limit, "limit", Never),
    JSONCODEC_FIELD(Weight, "weight", Empty),
    JSONCODEC_FIELD(Until, "until", Empty),
    JSONCODEC_FIELD(Tags, "tags", Empty),
    JSONCODEC_FIELD(Numbers, "numbers", Never),
    JSONCODEC_FIELD(Leaves, "leaves", Never),
    JSONCODEC_FIELD(Labels, "labels", Empty),
    JSONCODEC_FIELD(Extra, "extra", Empty),
    JSONCODEC_FIELD(First, "first", Never),
    JSONCODEC_FIELD(Child, "child", Empty),
    JSONCODEC_SKIP(Hidden));

}  // namespace fuzzjson

FUZZ_TARGET(jsoncodec) {
    std::string_view text = fuzz::Text(data, size);
    fuzzjson::Tree tree;
    // Unmarshal returns an error that tests false on success, so Marshal sees only a tree that was
    // read without one.
    if (!jsoncodec::Unmarshal(text, tree)) (void)jsoncodec::Marshal(tree);

    // Takes a top-level array, such as [{"small":1},{"byte":255}], straight to the record list.
    std::vector<fuzzjson::Leaf> leaves;
    (void)jsoncodec::Unmarshal(text, leaves);

    jsoncodec::Any any;
    if (!jsoncodec::Unmarshal(text, any)) (void)jsoncodec::Marshal(any);
    return 0;
}
