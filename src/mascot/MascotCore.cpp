/*
 * Turns plain numbers, rectangles and pixels into the pet's sizes, release speed and menu
 * position, keeping nothing between calls. A stored width goes from load through parse to
 * normalizedWidth; panelSize and label normalise again, so either may be given a raw width. Both
 * menu functions standardise their rectangles before comparing candidates, and return nothing when
 * there is no candidate. Unusable input gives a default or an empty result instead of an error.
 */
#include "mascot/MascotCore.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/number.h"
#include "base/text.h"
#include "base/util.h"
#include "mascot/MascotPaths.h"
#include "platform/appkit/Image.h"

namespace mascot {

double MascotScale::normalizedWidth(double width) {
  // Must come before the clamp: NaN would pass through std::clamp unchanged, and infinity would
  // end up as 224 instead of the default.
  if (!std::isfinite(width)) return kDefaultMascotWidth;
  return std::clamp(std::round(width), kMinMascotWidth, kMaxMascotWidth);
}

double MascotScale::parse(std::string_view text) {
  const std::string trimmed = base::text::trimWhitespaceAndNewlines(text);
  const auto value = base::parseDoubleWhole(trimmed);
  // Text that is no number gives the default, but a number out of range is clamped: "500" gives
  // 224, while "abc" gives 112.
  if (!value || !std::isfinite(*value)) return kDefaultMascotWidth;
  return normalizedWidth(*value);
}

double MascotScale::load(const std::string& path) {
  const auto text = readBoundedFile(path, kMaxSettingFileBytes);
  if (!text) return kDefaultMascotWidth;
  return parse(*text);
}

base::Size MascotScale::panelSize(double width, double skinRatio) {
  const double w = normalizedWidth(width);
  // The ratio is height over width. At width 112 a ratio of 1.25 makes the taller side 140 and the
  // panel 210; a ratio of 0.5 leaves 112 and gives 168. An unusable ratio counts as a square
  // picture.
  const double tall = std::isfinite(skinRatio) && skinRatio > 0 ? std::max(w, w * skinRatio) : w;
  const double side = std::ceil(tall * 1.5);
  return {side, side};
}

std::string MascotScale::label(double width) {
  return std::to_string(static_cast<int>(normalizedWidth(width))) + " px";
}

UnitRange MascotOpaqueBounds::normalizedHorizontalRange(const platform::appkit::Image& image) {
  const int width = image.width();
  const int height = image.height();
  cairo_surface_t* surface = image.surface();
  // An empty range object means 0...1, so a picture that cannot be examined counts as visible
  // across its whole width.
  if (width < 1 || height < 1 || surface == nullptr) return {};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The loop reads four bytes per pixel, so a shorter row would make it read beyond the row's end.
  if (data == nullptr || stride < width * 4) return {};
  // Alpha above 38 of 255 counts as visible; fainter fringes (shadows, anti-aliasing) do not.
  constexpr std::uint32_t kThreshold = 38;
  int minColumn = width;
  int maxColumn = -1;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row =
        data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Cairo keeps alpha in the top byte of a native-endian 32-bit pixel, so the shift works on
      // either byte order. Copying avoids an unaligned or aliased read.
      std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, 4);
      if ((pixel >> 24) > kThreshold) {
        minColumn = std::min(minColumn, x);
        maxColumn = std::max(maxColumn, x);
      }
    }
  }
  if (maxColumn < 0) return {};
  const double lower = std::max(minColumn - 1, 0);
  // One step reaches the right edge of the last visible column and one more adds the margin. With
  // width 100 and visible columns 10 to 89 the range is 0.09...0.91.
  const double upper = std::min(maxColumn + 2, width);
  return {lower / width, upper / width};
}

base::Point MascotPhysics::releaseVelocity(base::Point velocity, double idleFor, double maxSpeed) {
  if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y) || !(maxSpeed > 0)) return {};
  double factor = 1 - idleFor / 0.15;
  // A NaN rest time counts as no rest, and a negative one cannot speed the pet up. A rest of 0.05
  // s keeps two thirds of the velocity.
  factor = std::isnan(factor) ? 1 : std::clamp(factor, 0.0, 1.0);
  base::Point v{velocity.x * factor, velocity.y * factor};
  const double speed = std::hypot(v.x, v.y);
  // Scaling both parts alike keeps the direction: (3000, 4000) with a limit of 2500 becomes (1500,
  // 2000).
  if (speed > maxSpeed) {
    v.x *= maxSpeed / speed;
    v.y *= maxSpeed / speed;
  }
  return v;
}

std::optional<std::size_t> MascotMenuGeometry::bestScreenIndex(
    base::Rect petFrame, const std::vector<base::Rect>& screenFrames) {
  if (screenFrames.empty()) return std::nullopt;
  const base::Rect pet = petFrame.standardized();
  const double midX = pet.midX();
  const double midY = pet.midY();
  std::size_t best = 0;
  // Below any real area, so the first screen is taken even when the pet overlaps none.
  double bestArea = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < screenFrames.size(); ++i) {
    const base::Rect s = screenFrames[i].standardized();
    const double w = std::max(0.0, std::min(pet.maxX(), s.maxX()) - std::max(pet.minX(), s.minX()));
    const double h = std::max(0.0, std::min(pet.maxY(), s.maxY()) - std::max(pet.minY(), s.minY()));
    const double area = w * h;
    // Squared distance from the pet's centre to the screen, zero inside it. It decides when the
    // pet is off every screen and all areas are 0; a full tie keeps the earlier screen.
    const double dx = std::max({s.minX() - midX, midX - s.maxX(), 0.0});
    const double dy = std::max({s.minY() - midY, midY - s.maxY(), 0.0});
    const double distance = dx * dx + dy * dy;
    if (area > bestArea || (std::abs(area - bestArea) < 0.5 && distance < bestDistance)) {
      best = i;
      bestArea = area;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<MascotMenuPlacement> MascotMenuGeometry::placement(
    base::Rect petFrame, double maximumPetWidth, base::Size rootSize,
    const std::vector<base::Size>& submenuSizes, base::Rect screenVisibleFrame, double gap,
    double edgeInset) {
  const base::Rect pet = petFrame.standardized();
  const base::Rect visible = screenVisibleFrame.standardized();
  // Written as negated conditions so that NaN sizes are refused too.
  if (!(pet.width() > 0 && pet.width() <= maximumPetWidth)) return std::nullopt;
  if (!(rootSize.width > 0 && rootSize.height > 0)) return std::nullopt;
  if (!(visible.width() > 2 * edgeInset && visible.height() > 2 * edgeInset)) return std::nullopt;
  const base::Rect bounds{visible.minX() + edgeInset, visible.minY() + edgeInset,
                          visible.width() - 2 * edgeInset, visible.height() - 2 * edgeInset};
  if (bounds.height() < rootSize.height) return std::nullopt;
  double widestSubmenu = 0;
  for (const auto& s : submenuSizes) {
    if (bounds.height() < s.height) return std::nullopt;
    widestSubmenu = std::max(widestSubmenu, s.width);
  }
  // Room is kept for the widest submenu beside the root: a root of 200 and a submenu of 160 need
  // 364.
  const double menuWidth = widestSubmenu > 0 ? rootSize.width + widestSubmenu + 4 : rootSize.width;
  // Reserves the largest pet width, not the present one, so a pet that grows away from the menu
  // still fits within the bounds.
  const double fitWidth = std::max(pet.width(), maximumPetWidth);
  double rootY = pet.midY() - rootSize.height / 2;
  rootY = std::max(rootY, bounds.minY());
  rootY = std::min(rootY, bounds.maxY() - rootSize.height);

  std::vector<MascotMenuPlacement> candidates;
  {
    // The pet's right edge may lie between these limits. With bounds 10...1000, a pet width of
    // 224, a gap of 8 and a menu width of 364 they are 234 and 628; a right edge at 900 is moved
    // by -272.
    const double lowest = bounds.minX() + fitWidth;
    const double highest = bounds.maxX() - gap - menuWidth;
    if (highest >= lowest) {
      MascotMenuPlacement p;
      p.side = MascotMenuSide::right;
      p.facingEdge = std::min(std::max(pet.maxX(), lowest), highest);
      p.rootFrame = {p.facingEdge + gap, rootY, rootSize.width, rootSize.height};
      p.confinementFrame = {p.rootFrame.x(), bounds.minY(), bounds.maxX() - p.rootFrame.x(),
                            bounds.height()};
      p.petTranslationX = p.facingEdge - pet.maxX();
      candidates.push_back(p);
    }
  }
  {
    // The mirror case: here the pet's left edge faces the menu, and the root sits at the strip's
    // right end so that submenus have room to its left.
    const double lowest = bounds.minX() + gap + menuWidth;
    const double highest = bounds.maxX() - fitWidth;
    if (highest >= lowest) {
      MascotMenuPlacement p;
      p.side = MascotMenuSide::left;
      p.facingEdge = std::min(std::max(pet.minX(), lowest), highest);
      p.rootFrame = {p.facingEdge - gap - rootSize.width, rootY, rootSize.width, rootSize.height};
      p.confinementFrame = {bounds.minX(), bounds.minY(), p.facingEdge - gap - bounds.minX(),
                            bounds.height()};
      p.petTranslationX = p.facingEdge - pet.minX();
      candidates.push_back(p);
    }
  }
  if (candidates.empty()) return std::nullopt;
  MascotMenuPlacement best = candidates.front();
  // The side that moves the pet less wins. The right side is added first, so the left must save at
  // least 0.5 to replace it.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    const double mine = std::abs(c.petTranslationX);
    const double theirs = std::abs(best.petTranslationX);
    if (theirs - mine >= 0.5) {
      best = c;
    } else if (std::abs(theirs - mine) < 0.5 && c.side == MascotMenuSide::right &&
               best.side == MascotMenuSide::left) {
      best = c;
    }
  }
  return best;
}

}  // namespace mascot
