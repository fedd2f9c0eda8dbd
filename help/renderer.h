#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "help/rich_text.h"

namespace tl::help {

enum LinkKind : std::uint8_t {
    lkLink = 0,      // web address, '#' anchor or any other target
    lkContents = 1,  // contents anchor
    lkAnchor = 2,    // plain named anchor
    lkFile = 3,      // existing local file
    lkImage = 4,     // placeholder of an image that was not shown
};

struct TLinkRec {
    int Start = 0;  // position of the first linked or marked character
    int Len = 0;    // linked length; 0 until the closing tag, stays 0 for plain anchors
    LinkKind Kind = lkLink;
};

// One entry of the display's link list: the target, anchor name or image path.
struct LinkEntry {
    std::string text;
    TLinkRec rec;
};
using LinkList = std::vector<LinkEntry>;

// Renders an HTML text (UTF-8) into `re` in one forward pass: a fixed subset of tags
// changes the insertion and paragraph attributes, unknown tags are dropped with their
// text kept. Links and anchors go to `urls` when given. `folder` is the HTML file's
// folder: relative style sheets, pictures and linked files are looked for there first.
// `marginWidth` is the display's left plus right margin in pixels (rules use it).
void RenderHTML(RichText& re, std::string_view html, bool clearing, Color linkColor,
                const std::string& folder, LinkList* urls, int marginWidth);

// True for texts that look like web addresses: "HTTP..." or anything with "WWW.", no
// spaces, shorter than 600 characters.
bool IsWebAddress(std::string_view t);

}  // namespace tl::help
