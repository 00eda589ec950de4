// Fuzz target: picture facts from any bytes. Facts said to be final must not change when more
// of the file follows, nor when the file ends there; a size is positive; names match formats.
// Gathered by ranges that jump over what the reader skips (PictureHead), the facts are those of
// the whole file unless the limit was reached, and no more than the limit is held.
#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

#include "util/picturefacts.h"
#include "util/picturehead.h"

namespace {

bool same(const PictureFacts& a, const PictureFacts& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height &&
           a.vector == b.vector;
}

void check(const PictureFacts& f) {
    if ((f.width < 0) != (f.height < 0)) std::abort();
    if (f.sizeKnown() && (f.width == 0 || f.height == 0)) std::abort();
    if (PictureFormatName(f.format).isEmpty() != (f.format == PictureFormat::Unknown)) std::abort();
    if (f.vector && f.format != PictureFormat::Svg) std::abort();
}

void checkGathered(QByteArrayView all, const PictureFacts& whole) {
    PictureHead head;
    PictureFacts f;
    for (PictureHead::Range r = head.next(f, all.size()); r.length > 0 && r.first < all.size();
         r = head.next(f, all.size())) {
        head.add(r.first, all.sliced(r.first, qMin(r.length, all.size() - r.first)));
        f = head.facts();
    }
    if (!f.complete) f = head.facts(head.reachesEnd(f, all.size()));
    check(f);
    if (!f.complete || head.held() > kPictureFactsHeadLimit) std::abort();
    if (head.held() < kPictureFactsHeadLimit && !same(f, whole)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    const PictureFacts full = ReadPictureFacts(all);
    const PictureFacts whole = ReadPictureFacts(all, true);
    check(full);
    check(whole);
    if (!whole.complete) std::abort();
    if (full.complete && !same(full, whole)) std::abort();
    checkGathered(all, whole);
    // Every prefix that calls itself final agrees with the whole file.
    if (all.size() < kPictureFactsHeadLimit) {
        for (qsizetype n = 0; n < all.size(); n += 1 + n / 8) {
            const PictureFacts part = ReadPictureFacts(all.first(n));
            check(part);
            if (part.complete && !same(part, full)) std::abort();
        }
    }
    return 0;
}
