// The HTML layout engine's window on the world: fonts and text through Pango, drawing through
// cairo, and no resources at all. Host HTML is shown as it is: images, style sheets, fonts and
// links are never loaded or followed (every such request is refused and remembered), and
// scripts never run. Include only where the layout engine is used.
//
// Threading: one thread (the main thread) at a time.
#pragma once

#include <cairo.h>
#include <litehtml.h>
#include <pango/pango.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace island {

// A block whose lines may be wider than its box and that scrolls them sideways (a `pre` whose
// `overflow-x` is auto or scroll): it draws its content shifted by its own offset and clipped
// to its padding box. The engine knows only `overflow`, so the block reads `overflow-x` itself.
class ScrollingBlock final : public litehtml::html_tag {
 public:
  explicit ScrollingBlock(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  // Whether the page's styles let the block scroll sideways at all.
  bool scrolls() const;
  // How far the content is shifted to the left (pixels, at least 0).
  int scrollX = 0;

  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                     litehtml::draw_flag flag, int zindex) override;
};

class HtmlContainer final : public litehtml::document_container {
 public:
  HtmlContainer();
  ~HtmlContainer();
  HtmlContainer(const HtmlContainer&) = delete;
  HtmlContainer& operator=(const HtmlContainer&) = delete;

  // The viewport the page is laid out in.
  void setViewport(int width, int height) {
    viewportWidth_ = width;
    viewportHeight_ = height;
  }
  // Whether text is measured. A page read only for its text, never laid out, needs no widths:
  // without them it is parsed in a fraction of the time.
  void setMeasuresText(bool measures) { measuresText_ = measures; }
  // Every resource the page asked for ("image ...", "stylesheet ..."); none was loaded.
  const std::vector<std::string>& refusedResources() const { return refused_; }
  // Links the user activated; the page never navigates.
  const std::vector<std::string>& refusedNavigations() const { return navigations_; }

  // Where a text drawn in `hFont` would be hit at `x` (pixels from its start): the byte offset of
  // the nearest character boundary. And the other way: how far from its start a byte offset of
  // the text lies. Both measure as the layout does.
  std::size_t byteOffsetAt(litehtml::uint_ptr hFont, const std::string& text, double x) const;
  double xOfByteOffset(litehtml::uint_ptr hFont, const std::string& text, std::size_t offset) const;

  // The engine's default styles for HTML elements.
  static const char* const kMasterStylesheet;

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                    const litehtml::position& draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>& doc,
            const litehtml::element::ptr& el) override;
  void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius,
                bool valid_x, bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes,
      const std::shared_ptr<litehtml::document>& doc) override;
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;
  void split_text(const char* text, const std::function<void(const litehtml::tchar_t*)>& on_word,
                  const std::function<void(const litehtml::tchar_t*)>& on_space) override;

 private:
  struct Font {
    PangoFontDescription* description = nullptr;
    unsigned int decoration = 0;
    int ascent = 0;
    int descent = 0;
  };
  struct Clip {
    litehtml::position box;
    litehtml::border_radiuses radii;
  };
  // Applies the clips in force to a drawing that is about to happen.
  void applyClips(cairo_t* cr) const;
  PangoLayout* layoutFor(cairo_t* cr, const Font& font, const char* text) const;

  PangoContext* measureContext_ = nullptr;
  cairo_font_options_t* fontOptions_ = nullptr;
  std::map<litehtml::uint_ptr, Font> fonts_;
  litehtml::uint_ptr nextFont_ = 1;
  std::vector<Clip> clips_;
  std::vector<std::string> refused_;
  std::vector<std::string> navigations_;
  bool measuresText_ = true;
  int viewportWidth_ = 0;
  int viewportHeight_ = 0;
};

}  // namespace island
