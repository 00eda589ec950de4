#pragma once

#include <QRect>

// The windows' layout measures are kept in twips, as the design gives them: 15 twips make one
// pixel at 96 dots per inch, rounded to the nearest pixel.
constexpr int px(int twips) { return (twips + 7) / 15; }

// A rectangle given in twips (left, top, width, height), in pixels.
constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}
