// Pictures of windows: a top-level window and its controls drawn with cairo into a PNG file, and the text measure the controls share.
#include "gwes_internal.h"

#include <hosted/text.h>

#include <cairo.h>

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer, detected by the GCC macro or by clang's feature test, the leak
// checker interface is included.
#define PXA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PXA_LEAK_CHECKED 1
#endif
#endif
#ifdef PXA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace hosted::gwes {
namespace {

// The one font family cairo is asked for in every text; FontPixels sizes text for it.
constexpr const char *kFace = "DejaVu Sans";

// Fontconfig keeps what it loads for the life of the process; the leak
// checker is not told about that memory.
struct FontCachesKept {
#ifdef PXA_LEAK_CHECKED
    FontCachesKept() { __lsan_disable(); }
    ~FontCachesKept() { __lsan_enable(); }
#endif
};
constexpr uint32_t kFace3D = 0xD4D0C8;
constexpr uint32_t kShadow = 0x808080;
constexpr uint32_t kDark = 0x404040;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kCaption = 0x0A246A;
constexpr uint32_t kHighlight = 0x0A246A;
constexpr uint32_t kGrey = 0x808080;

// Splits a 0xRRGGBB value into its three channels, each scaled to 0..1.
void Colour(cairo_t *cr, uint32_t rgb)
{
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void Fill(cairo_t *cr, double x, double y, double w, double h, uint32_t rgb)
{
    Colour(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// The stroke is inset by half its width so the line lies wholly inside the rectangle. For example,
// width 1 at x = 10 strokes at 10.5 and fills pixel column 10.
void Frame(cairo_t *cr, double x, double y, double w, double h, uint32_t rgb, double width = 1)
{
    Colour(cr, rgb);
    cairo_set_line_width(cr, width);
    cairo_rectangle(cr, x + width / 2, y + width / 2, w - width, h - width);
    cairo_stroke(cr);
}

// Points at 96 dots per inch, drawn a tenth smaller: DejaVu Sans runs about
// that much wider than the device's dialog font, whose base units lay the
// dialogs out, so texts fit their controls as they do on the device.
double FontPixels(const DialogFont &font)
{
    // For example, 8 points gives 8 × 4/3 = 10.67 pixels, times 0.9 = 9.6 pixels.
    return font.pointSize * 4.0 / 3.0 * 0.9;
}

void UseFont(cairo_t *cr, const DialogFont &font, bool bold = false)
{
    cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, FontPixels(font));
}

// The text as shown: "&" marks a mnemonic ("&&" is an ampersand).
std::string Shown(std::u16string_view text, bool prefix = true)
{
    // Carriage returns are dropped whether or not prefixes are handled, and a lone '&' at the end
    // vanishes. For example, "&Save && Exit" shows as "Save & Exit".
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (prefix && text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&')
                out.push_back(u'&'), ++i;
            continue;
        }
        if (text[i] != u'\r')
            out.push_back(text[i]);
    }
    return ToUtf8(out);
}

enum class Align { Left, Centre, Right };

// One line of text vertically centred in a box.
void Text(cairo_t *cr, const std::string &text, double x, double y, double w, double h,
          uint32_t rgb, Align align = Align::Left)
{
    cairo_text_extents_t ext;
    cairo_font_extents_t fe;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_font_extents(cr, &fe);
    // Horizontal placement uses the advance width: a 40-pixel text centred in a 100-pixel box
    // starts 30 pixels in.
    double tx = x;
    if (align == Align::Centre)
        tx = x + (w - ext.x_advance) / 2;
    else if (align == Align::Right)
        tx = x + w - ext.x_advance;
    // The baseline centres the ascent-plus-descent band in the box. For example, h = 20, ascent 10
    // and descent 2 give ty = y + 4 + 10 = y + 14.
    double ty = y + (h - (fe.ascent + fe.descent)) / 2 + fe.ascent;
    // The box is clipped inside save/restore so text never spills out of it and later drawing is
    // not clipped; the start point is rounded to whole pixels.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    Colour(cr, rgb);
    cairo_move_to(cr, std::round(tx), std::round(ty));
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

// Text wrapped at words into a box, top-aligned (static controls).
void WrappedText(cairo_t *cr, const std::string &text, double x, double y, double w, double h,
                 uint32_t rgb, Align align)
{
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits the text at '\n' into paragraphs and each paragraph at single spaces. The <= test
    // lets an empty text or a trailing newline still give an empty line.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string line;
        size_t i = 0;
        while (i <= para.size()) {
            size_t sp = para.find(' ', i);
            std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            std::string candidate = line.empty() ? word : line + " " + word;
            cairo_text_extents_t ext;
            cairo_text_extents(cr, candidate.c_str(), &ext);
            // A word joins the line while the line still fits. A word wider than w on its own
            // still gets a line by itself, and Text clips it.
            if (!line.empty() && ext.x_advance > w) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            if (sp == std::string::npos)
                break;
            i = sp + 1;
        }
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    double lineHeight = fe.ascent + fe.descent;
    // Lines are laid from the top at the font's line height, and each line's box is cut to what is
    // left of h.
    for (size_t k = 0; k < lines.size(); ++k)
        Text(cr, lines[k], x, y + k * lineHeight, w, std::min(lineHeight, h - k * lineHeight),
             rgb, align);
}

// An icon's picture: its pixel rows scaled into the box, or a plain tile.
void Icon(cairo_t *cr, const IconPicture &icon, double x, double y, double w, double h)
{
    const ICON_IMAGE *image = icon.image;
    // No image, no rows, or a non-positive size draws a framed light tile instead.
    if (!image || !image->rows || image->width <= 0 || image->height <= 0) {
        Fill(cr, x + 1, y + 1, w - 2, h - 2, 0xF0F0F0);
        Frame(cr, x + 1, y + 1, w - 2, h - 2, kShadow);
        return;
    }
    // The palette is space-separated entries, each a key character, '=' and a hex colour. Parsing
    // stops at the first entry without '='.
    std::map<char, uint32_t> palette;
    for (const char *p = image->palette ? image->palette : ""; *p;) {
        while (*p == ' ')
            ++p;
        if (!p[0] || p[1] != '=')
            break;
        palette[p[0]] = uint32_t(std::strtoul(p + 2, nullptr, 16));
        // Steps past the key and '='; the loop below then skips the hex digits up to the next
        // space.
        p += 2;
        while (*p && *p != ' ')
            ++p;
    }
    // Each source pixel becomes an sx by sy cell; a 16-pixel icon drawn into a 32-pixel box gives
    // 2 × 2 cells.
    double sx = w / image->width, sy = h / image->height;
    for (int row = 0; row < image->height; ++row) {
        const char *line = image->rows[row];
        for (int col = 0; line && col < image->width && line[col]; ++col) {
            auto it = palette.find(line[col]);
            // '.' and characters with no palette entry leave the cell undrawn. A row shorter than
            // the width ends early, and a null row is skipped.
            if (line[col] == '.' || it == palette.end())
                continue;
            Fill(cr, x + col * sx, y + row * sy, sx, sy, it->second);
        }
    }
}

// White lines on the top and left, dark on the right and bottom; the half-pixel offsets put the
// 1-pixel lines on pixel centres.
void Raised(cairo_t *cr, double x, double y, double w, double h)
{
    Fill(cr, x, y, w, h, kFace3D);
    Colour(cr, kWhite);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x + 0.5, y + h - 1);
    cairo_line_to(cr, x + 0.5, y + 0.5);
    cairo_line_to(cr, x + w - 1, y + 0.5);
    cairo_stroke(cr);
    Colour(cr, kDark);
    cairo_move_to(cr, x + w - 0.5, y);
    cairo_line_to(cr, x + w - 0.5, y + h - 0.5);
    cairo_line_to(cr, x, y + h - 0.5);
    cairo_stroke(cr);
}

// The tick is placed by fractions of the side s, so it scales with the box.
void CheckMark(cairo_t *cr, double x, double y, double s, uint32_t rgb)
{
    Colour(cr, rgb);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x + s * 0.2, y + s * 0.5);
    cairo_line_to(cr, x + s * 0.42, y + s * 0.75);
    cairo_line_to(cr, x + s * 0.8, y + s * 0.25);
    cairo_stroke(cr);
}

// A fixed 8 by 4 pixel triangle, centred in the box.
void DownArrow(cairo_t *cr, double x, double y, double w, double h, uint32_t rgb)
{
    Colour(cr, rgb);
    double cx = x + w / 2, cy = y + h / 2;
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_line_to(cr, cx, cy + 2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void Rows(cairo_t *cr, const std::vector<std::u16string> &items, int sel, double x, double y,
          double w, double h, double rowHeight, uint32_t textColour)
{
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    // Only rows that start within h are drawn. A sel outside the list highlights nothing, and
    // ampersands are shown as they are.
    for (size_t i = 0; i < items.size() && i * rowHeight < h; ++i) {
        double ry = y + i * rowHeight;
        bool selected = int(i) == sel;
        if (selected)
            Fill(cr, x, ry, w, rowHeight, kHighlight);
        Text(cr, Shown(items[i], false), x + 2, ry, w - 4, rowHeight,
             selected ? kWhite : textColour);
    }
    cairo_restore(cr);
}

// Draws one window (its rectangle relative to the picture's origin) and its children.
void Draw(cairo_t *cr, Window &w, POINT origin)
{
    // A hidden window is skipped together with all of its children.
    if (!(w.style & WS_VISIBLE))
        return;
    // Screen rectangles shifted by origin, so the top-level window's corner lands at (0, 0) in the
    // picture.
    RECT wr = ScreenWindowRect(w);
    RECT cr0 = ScreenClientRect(w);
    double x = wr.left - origin.x, y = wr.top - origin.y;
    double width = wr.right - wr.left, height = wr.bottom - wr.top;
    double cx = cr0.left - origin.x, cy = cr0.top - origin.y;
    double cw = cr0.right - cr0.left, ch = cr0.bottom - cr0.top;
    bool disabled = w.style & WS_DISABLED;
    uint32_t ink = disabled ? kGrey : kBlack;
    DWORD type = w.style & BS_TYPEMASK;
    // Clipped to the window's rectangle so nothing drawn for it falls outside. The clip is
    // restored before the children are drawn, so each child clips to its own rectangle.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    UseFont(cr, w.font);

    // Frame and caption of any window that has them.
    if (cx > x || cy > y) {
        Fill(cr, x, y, width, height, w.parent ? kShadow : kDark);
        if ((w.style & WS_CAPTION) == WS_CAPTION) {
            // The border width comes from the left inset, and the caption height from the top
            // inset minus one border. For example, a window at y = 0 with its client area at y =
            // 22 and a left inset of 3 gets a 19-pixel caption.
            double border = cx - x;
            double capH = cy - y - border;
            Fill(cr, x + border, y + border, width - 2 * border, capH, kCaption);
            UseFont(cr, w.font, true);
            double right = x + width - border;
            // Buttons are laid out leftwards from the right edge, 2 pixels apart: the close button
            // first, then OK at twice the width. The title is clipped to the space left over.
            auto captionButton = [&](const char *label, double bw) {
                right -= bw + 2;
                Raised(cr, right, y + border + 2, bw, capH - 4);
                Text(cr, label, right, y + border + 2, bw, capH - 4, kBlack, Align::Centre);
            };
            if (w.style & WS_SYSMENU)
                captionButton("X", capH - 4);
            if (w.exStyle & WS_EX_CAPTIONOKBTN)
                captionButton("OK", 2 * (capH - 4));
            Text(cr, Shown(w.text, false), x + border + 4, y + border, right - x - border - 8,
                 capH, kWhite);
            // Back to normal weight for drawing the client area.
            UseFont(cr, w.font);
        }
    }

    switch (w.cls->kind) {
    case Kind::Dialog:
    case Kind::Plain: {
        uint32_t bg = kFace3D;
        // A plain window takes its class background brush colour, or white when BrushColour gives
        // none; dialogs always use the face colour.
        if (w.cls->kind == Kind::Plain)
            bg = BrushColour(w.cls->info.hbrBackground).value_or(kWhite);
        Fill(cr, cx, cy, cw, ch, bg);
        break;
    }
    case Kind::Button:
        if (type == BS_GROUPBOX) {
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            // The frame line runs through the middle of the label's line height. The label's area
            // is filled in the face colour so it breaks the line.
            double mid = y + (fe.ascent + fe.descent) / 2;
            Frame(cr, x, mid, width, height - (mid - y), kShadow);
            std::string label = Shown(w.text);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, label.c_str(), &ext);
            Fill(cr, x + 6, y, ext.x_advance + 4, fe.ascent + fe.descent, kFace3D);
            Text(cr, label, x + 8, y, width - 8, fe.ascent + fe.descent, ink);
        } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
            Raised(cr, x, y, width, height);
            if (type == BS_DEFPUSHBUTTON)
                Frame(cr, x, y, width, height, kBlack);
            Text(cr, Shown(w.text), x + 2, y, width - 4, height, ink, Align::Centre);
        } else {
            // Any other button type is drawn as a check box or radio button. A radio button shows
            // its dot for any nonzero state; a check box tells checked from indeterminate.
            int check = ButtonCheckOf(w.hwnd);
            double box = 13, by = y + (height - box) / 2;
            uint32_t boxFill = disabled ? kFace3D : kWhite;
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                Colour(cr, boxFill);
                cairo_arc(cr, x + box / 2, by + box / 2, box / 2 - 0.5, 0, 2 * M_PI);
                cairo_fill_preserve(cr);
                Colour(cr, kShadow);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
                if (check) {
                    Colour(cr, ink);
                    cairo_arc(cr, x + box / 2, by + box / 2, 2.5, 0, 2 * M_PI);
                    cairo_fill(cr);
                }
            } else {
                Fill(cr, x, by, box, box, boxFill);
                Frame(cr, x, by, box, box, kShadow);
                if (check == BST_CHECKED)
                    CheckMark(cr, x, by, box, ink);
                else if (check == BST_INDETERMINATE)
                    Fill(cr, x + 3, by + 3, box - 6, box - 6, kGrey);
            }
            Text(cr, Shown(w.text), x + box + 4, y, width - box - 4, height, ink);
        }
        break;
    case Kind::Static:
        if ((w.style & SS_TYPEMASK) == SS_ICON) {
            // The icon is drawn no larger than the control, and nothing is drawn when there is no
            // icon.
            if (auto icon = IconOf(StaticIconOf(w)))
                Icon(cr, *icon, x, y, std::min<double>(icon->cx, width), std::min<double>(icon->cy, height));
        } else {
            Align align = (w.style & SS_TYPEMASK) == SS_CENTER  ? Align::Centre
                          : (w.style & SS_TYPEMASK) == SS_RIGHT ? Align::Right
                                                                : Align::Left;
            // With SS_NOPREFIX, ampersands show as they are.
            WrappedText(cr, Shown(w.text, !(w.style & SS_NOPREFIX)), x, y, width, height, ink, align);
        }
        break;
    case Kind::Edit:
        // Shows a single line of text, clipped; read-only and disabled edits use the face colour.
        Fill(cr, cx, cy, cw, ch, disabled || (w.style & ES_READONLY) ? kFace3D : kWhite);
        Text(cr, Shown(w.text, false), cx + 2, cy, cw - 4, ch, ink);
        break;
    case Kind::ListBox:
        Fill(cr, cx, cy, cw, ch, disabled ? kFace3D : kWhite);
        Rows(cr, ListItemsOf(w), ListSelectionOf(w), cx, cy, cw, ch, 13, ink);
        break;
    case Kind::ComboBox: {
        // The edit part is the font height plus 10 pixels, or the whole height if that is less;
        // the dropped list fills the rest.
        double boxH = std::min(height, FontPixels(w.font) + 10);
        Fill(cr, x, y, width, boxH, disabled ? kFace3D : kWhite);
        Frame(cr, x, y, width, boxH, kShadow);
        Raised(cr, x + width - boxH + 1, y + 1, boxH - 2, boxH - 2);
        DownArrow(cr, x + width - boxH + 1, y + 1, boxH - 2, boxH - 2, ink);
        Text(cr, Shown(w.text, false), x + 3, y, width - boxH - 4, boxH, ink);
        if (ListDroppedOf(w)) {
            double listH = height - boxH;
            Fill(cr, x, y + boxH, width, listH, kWhite);
            Frame(cr, x, y + boxH, width, listH, kBlack);
            Rows(cr, ListItemsOf(w), ListSelectionOf(w), x + 1, y + boxH + 1, width - 2,
                 listH - 2, 13, ink);
        }
        break;
    }
    case Kind::ListView: {
        Fill(cr, cx, cy, cw, ch, disabled ? kFace3D : kWhite);
        ListViewPicture lv = ListViewContents(w);
        double top = cy;
        // An 18-pixel header unless LVS_NOCOLUMNHEADER is set. Rows are 17 pixels each and stop
        // once a row would start below the client area.
        if (!(w.style & LVS_NOCOLUMNHEADER)) {
            double hx = cx;
            for (auto &c : lv.columns) {
                Raised(cr, hx, top, c.cx, 18);
                Text(cr, Shown(c.text, false), hx + 4, top, c.cx - 8, 18, ink);
                hx += c.cx;
            }
            top += 18;
        }
        for (size_t r = 0; r < lv.rows.size(); ++r) {
            double ry = top + r * 17;
            if (ry > cy + ch)
                break;
            double colX = cx;
            for (size_t c = 0; c < lv.columns.size(); ++c) {
                double colW = lv.columns[c].cx;
                double tx = colX + 2;
                // Only the first column shows an icon, which moves its text 20 pixels right.
                if (c == 0 && lv.rows[r].image) {
                    Icon(cr, *lv.rows[r].image, colX + 2, ry, 16, 16);
                    tx += 20;
                }
                // Selection is highlighted only in the first column, as wide as the text plus 4
                // but never wider than the column.
                bool sel = lv.rows[r].selected && c == 0;
                std::string text = Shown(lv.rows[r].texts[c], false);
                if (sel) {
                    cairo_text_extents_t ext;
                    cairo_text_extents(cr, text.c_str(), &ext);
                    Fill(cr, tx - 1, ry, std::min(ext.x_advance + 4, colW - (tx - colX)), 17, kHighlight);
                }
                Text(cr, text, tx + 1, ry, colW - (tx - colX) - 2, 17, sel ? kWhite : ink);
                colX += colW;
            }
        }
        break;
    }
    case Kind::Trackbar: {
        auto state = TrackbarOf(w);
        if (!state)
            break;
        bool vertical = state->vertical;
        double length = vertical ? ch : cw, across = vertical ? cw : ch;
        double mid = across / 2;
        // Maps along/across positions to x/y, swapping width and height, so one piece of code
        // draws both horizontal and vertical trackbars.
        auto at = [&](double along, double acrossPos, double aw, double ah, uint32_t rgb) {
            if (vertical)
                Fill(cr, cx + acrossPos, cy + along, ah, aw, rgb);
            else
                Fill(cr, cx + along, cy + acrossPos, aw, ah, rgb);
        };
        // A 4-pixel channel centred across the control and inset by kTrackbarMargin at each end,
        // with a 2-pixel white line inside it.
        at(kTrackbarMargin, mid - 2, length - 2 * kTrackbarMargin, 4, kShadow);
        at(kTrackbarMargin + 1, mid - 1, length - 2 * kTrackbarMargin - 2, 2, kWhite);
        // Ticks are drawn only when the range is not empty, every ticFreq values with a step of at
        // least 1. For example, min 0, max 10 and ticFreq 5 mark 0, 5 and 10 across the usable
        // length.
        if (!(w.style & TBS_NOTICKS) && state->max > state->min) {
            double usable = length - 2 * kTrackbarMargin;
            for (int v = state->min; v <= state->max; v += std::max(state->ticFreq, 1)) {
                double p = kTrackbarMargin + (v - state->min) * usable / (state->max - state->min);
                // Ticks go on the bottom or right side by default, on the top or left with
                // TBS_TOP, and on both sides with TBS_BOTH.
                if (!(w.style & TBS_TOP) || (w.style & TBS_BOTH))
                    at(p, across - 4, 1, 3, ink);
                if ((w.style & (TBS_TOP | TBS_BOTH)))
                    at(p, 1, 1, 3, ink);
            }
        }
        // The thumb is centred at the pixel TrackbarThumbPixel gives. It is 10 pixels long and 6
        // pixels narrower than the control across, at most 20.
        double thumb = TrackbarThumbPixel(w);
        double tw = 10, th = std::min(across - 6, 20.0);
        if (vertical) {
            Raised(cr, cx + mid - th / 2, cy + thumb - tw / 2, th, tw);
            Frame(cr, cx + mid - th / 2, cy + thumb - tw / 2, th, tw, disabled ? kGrey : kDark);
        } else {
            Raised(cr, cx + thumb - tw / 2, cy + mid - th / 2, tw, th);
            Frame(cr, cx + thumb - tw / 2, cy + mid - th / 2, tw, th, disabled ? kGrey : kDark);
        }
        break;
    }
    case Kind::Tab: {
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        // Tab titles are the window text split at tabs. Each tab is 12 pixels wider than its title
        // and 6 pixels taller than a line, with the page frame below.
        double tabH = fe.ascent + fe.descent + 6;
        Frame(cr, x, y + tabH, width, height - tabH, kShadow);
        double tx = x + 2;
        std::string titles = Shown(w.text, false);
        size_t start = 0;
        while (start <= titles.size()) {
            size_t tab = titles.find('\t', start);
            std::string title = titles.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, title.c_str(), &ext);
            double tabW = ext.x_advance + 12;
            Raised(cr, tx, y, tabW, tabH + 1);
            Text(cr, title, tx, y, tabW, tabH, ink, Align::Centre);
            tx += tabW;
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        break;
    }
    }
    // A border of a control without caption: WS_BORDER or a client edge.
    if (w.parent && (cx > x || cy > y) && w.cls->kind != Kind::Dialog)
        Frame(cr, x, y, width, height, kShadow);
    cairo_restore(cr);

    std::vector<HWND> children = w.children;
    // Children are drawn from the end of the list, so the first child in the list is painted last,
    // over the others.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (Window *c = Find(*it))
            Draw(cr, *c, origin);
}

std::mutex &MeasureLock()
{
    // Allocated once and never destroyed.
    static auto *lock = new std::mutex;
    return *lock;
}

} // namespace

int TextWidth(std::u16string_view text, const DialogFont &font)
{
    // The static context is shared between threads, so measuring is serialised. The font is set up
    // exactly as for drawing, so measured and drawn widths agree, and the width is rounded up to
    // whole pixels.
    std::lock_guard<std::mutex> lock(MeasureLock());
    [[maybe_unused]] FontCachesKept kept;
    // Created on the first call and kept for the life of the process.
    static cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static cairo_t *cr = cairo_create(surface);
    UseFont(cr, font);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, ToUtf8(text).c_str(), &ext);
    return int(std::ceil(ext.x_advance));
}

bool SavePicture(HWND window, const std::string &path)
{
    // The window lock is held throughout, so no window changes while it is drawn. The picture is
    // always of the top-level window that contains window.
    Guard g(Lock());
    Window *w = Find(TopLevelOf(window));
    if (!w)
        return false;
    [[maybe_unused]] FontCachesKept kept;
    RECT r = ScreenWindowRect(*w);
    // At least 1 × 1, so an empty window still gives a valid surface.
    int width = std::max<int>(r.right - r.left, 1), height = std::max<int>(r.bottom - r.top, 1);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);
    Fill(cr, 0, 0, width, height, kWhite);
    bool wasVisible = w->style & WS_VISIBLE;
    w->style |= WS_VISIBLE; // a hidden window is drawn as it would show
    Draw(cr, *w, POINT{r.left, r.top});
    // Only the top-level window's own style is restored; hidden children stay hidden and are not
    // drawn.
    if (!wasVisible)
        w->style &= ~WS_VISIBLE;
    // The context is released before the surface is written; false is returned if writing the PNG
    // fails.
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS;
}

} // namespace hosted::gwes
