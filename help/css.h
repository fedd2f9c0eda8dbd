#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "help/rich_text.h"

namespace tl::help {

// The style rules of one rendering pass: one-name selectors (an element, ".class" or
// "#id") and six properties (color, font-family, font-weight, font-style, font-size,
// text-align), applied to a control's insertion attributes. Style text is upper-cased
// when loaded, so values (font names too) come out in capitals.
class TCSS {
  public:
    void LoadCSSFromString(std::string_view s);
    // Reads a Windows-1252 style-sheet file; a missing or unreadable file adds nothing.
    bool LoadCSSFromFile(const std::string& fname);
    // The element's rule, then the class rule, then the id rule: later ones win.
    void DoCSS(RichText* re, std::string_view classval, std::string_view idval,
               std::string_view fromelement) const;
    std::string GetValueFromCSS(std::string_view element, std::string_view prop,
                                std::string_view tagtype) const;
    std::string Debug_OutputAllCSS() const;

    int NumElements() const { return static_cast<int>(elements_.size()); }
    int NumProperties() const { return static_cast<int>(properties_.size()); }

    static std::string StripComments(std::string_view s);
    static std::string PropertyName(std::string_view declaration);
    static std::string PropertyValue(std::string_view declaration);
    // Also the renderer's inline font-size: "12PX" and "12" set points, "150%" scales;
    // anything else changes nothing.
    static void ApplyFontSize(RichText* re, std::string_view value);

  private:
    struct Selector {
        std::string name;
        int firstProperty = 0;
    };
    struct Property {
        std::string text;
        int selector = -1;
    };

    int FindSelector(std::string_view kind, std::string_view name) const;
    void ApplySelector(RichText* re, std::string_view kind, std::string_view name) const;
    static void ApplyProperty(RichText* re, const std::string& name, const std::string& value);

    std::vector<Selector> elements_;
    std::vector<Property> properties_;
};

}  // namespace tl::help
