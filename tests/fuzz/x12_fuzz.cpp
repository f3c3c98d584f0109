// The 271 reader: a t271 text (its markup possibly escaped once more) read into the interchange,
// and the character-reference unescaping on its own.
#include "application/third/eligibility/qarni/qarnimodel/x12.h"
#include "fuzz/fuzz.h"

FUZZ_TARGET(x12) {
    std::string_view text = fuzz::Text(data, size);
    (void)qarnimodel::Read271(text);
    (void)qarnimodel::UnescapeHTML(text);
    return 0;
}
