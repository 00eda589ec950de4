#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>

// The pieces of the thorough picture search that look at single values.

// True when a path ends in one of the picture extensions .gif .png .jpg .jpeg .jpe .webp
// .avif .bmp .tif .tiff (case ignored). Give it the path alone, without query or fragment.
bool HasPicturePathExtension(QStringView path);

// The candidates of a srcset value ("a.jpg 480w, b.jpg 2x, c.jpg"), read as HTML reads
// them: width (w) or density (x); a candidate without descriptor counts as 1x; candidates
// with a descriptor that is not understood are left out. Linear in the value's length.
// The byte form reads a srcset in any encoding that reads ASCII as ASCII.
template <class View>
struct SrcsetCandidateOf {
    View url;
    int width = 0;         // the w descriptor, 0 when there is none
    double density = 1.0;  // the x descriptor (1 without one)
};
using SrcsetCandidate = SrcsetCandidateOf<QStringView>;
void ForEachSrcsetCandidate(QStringView srcset,
                            const std::function<void(const SrcsetCandidate&)>& f);
void ForEachSrcsetCandidate(QByteArrayView srcset,
                            const std::function<void(const SrcsetCandidateOf<QByteArrayView>&)>& f);

// The addresses in the url(...) functions of a CSS text, quoted or not, comments skipped.
// The byte form reads CSS in any encoding that reads ASCII as ASCII and hands out the bytes
// of each address. Linear in the text's length.
void ForEachCssUrl(QStringView css, const std::function<void(QStringView)>& f);
void ForEachCssUrl(QByteArrayView css, const std::function<void(QByteArrayView)>& f);

// Picks one picture out of several candidates of one element: the largest width (w) when
// any candidate has one, else the largest density (x; a plain address counts as 1x). On a
// tie the higher rank wins (lazy-loading attributes rank above srcset, srcset above src,
// which is often a placeholder), then the earlier candidate. Keeps only the best so far.
class CandidateChooser {
public:
    enum Rank { Src = 0, Srcset = 1, Lazy = 2 };
    void offer(QStringView url, int width, double density, int rank, int tag) {
        if (wouldTake(width, density, rank)) take(url.toString(), width, density, rank, tag);
    }
    // True when such a candidate would be the best so far (its address need not be made).
    bool wouldTake(int width, double density, int rank) const;
    void take(QString url, int width, double density, int rank, int tag);
    bool isEmpty() const { return !m_hasWidth && !m_hasDensity; }
    // The winner's address and the tag given with it.
    QString url() const { return m_hasWidth ? m_width.url : m_density.url; }
    int tag() const { return m_hasWidth ? m_width.tag : m_density.tag; }
    void clear() { *this = CandidateChooser(); }

private:
    struct Best {
        QString url;
        double size = 0;
        int rank = -1;
        int tag = 0;
    };
    static bool beats(const Best& best, bool has, double size, int rank) {
        return !has || size > best.size || (size == best.size && rank > best.rank);
    }
    Best m_width, m_density;
    bool m_hasWidth = false, m_hasDensity = false;
};
