// Rendering help pages: the help viewer's renderer into a QTextDocument against Qt's own
// HTML reader (QTextDocument::setHtml) on the same text, and the plain-C++ pass alone
// into the recording control. The renderer should stay within twice setHtml's time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/files.h"
#include "help/css.h"
#include "help/qt/help_display.h"
#include "help/recording_rich_text.h"
#include "help/renderer.h"

namespace {

const std::string& Manual() {
    static const std::string text = tl::help::Cp1252ToUtf8(tl::ReadFileBytes(TL_HELP_MANUAL));
    return text;
}

std::string ManualFolder() {
    return QFileInfo(TL_HELP_MANUAL).absolutePath().toStdString();
}

// About 1 MB of the kind of HTML a help file holds: headings, paragraphs with bold,
// italic and links, lists, tables and references.
const std::string& Generated() {
    static const std::string text = [] {
        std::string html =
            "<html><head><style>h2 {color: navy} .n {font-style: italic}"
            "</style></head><body>";
        for (int i = 0; html.size() < (1u << 20); ++i) {
            const std::string n = std::to_string(i);
            html += "<h2><a name=\"Contents:Topic " + n + "\">Topic " + n + "</a></h2>\n";
            html += "<p>Some <b>bold</b> and <i>italic</i> text with a <a href=\"#Topic " + n +
                    "\">link</a>, a reference &amp; an &eacute;, and plain words that run on "
                    "for a while so that the paragraph wraps over several lines.</p>\n";
            html += "<ul><li>first item<li>second <code>code</code> item</ul>\n";
            html += "<ol><li>one<li>two</ol><p class=n>A note.</p>\n";
            html += "<table><tr><td>cell</td><td>cell</td></tr></table>\n";
        }
        return html + "</body></html>";
    }();
    return text;
}

const std::string& Page(int which) {
    return which == 0 ? Manual() : Generated();
}
std::string Folder(int which) {
    return which == 0 ? ManualFolder() : std::string();
}

void BM_Renderer(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    tl::help::THelpDisplay display;
    display.resize(480, 400);
    for (auto _ : state) {
        display.InputHTML(Page(which), true, Folder(which));
        benchmark::DoNotOptimize(display.document()->characterCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page(which).size()));
}

void BM_SetHtml(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    QTextEdit edit;
    edit.resize(480, 400);
    edit.document()->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(Folder(which)) + "/"));
    const QString html = QString::fromStdString(Page(which));
    for (auto _ : state) {
        edit.document()->setHtml(html);
        benchmark::DoNotOptimize(edit.document()->characterCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page(which).size()));
}

// The pass without Qt: parsing, style sheets, references and the recording control.
void BM_PlainPass(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tl::help::RecordingRichText re;
        tl::help::LinkList links;
        tl::help::RenderHTML(re, Page(which), true, 0x0000FF, Folder(which), &links, 20);
        benchmark::DoNotOptimize(re.CaretPosition());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page(which).size()));
}

// A style sheet of n bytes with no ';', '{' or '}' until a stray '}' at its end: each
// position of the run must not walk to the brace again. Goal: linear, 1 MB under 50 ms.
void BM_StyleSheetStrayBrace(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string css;
    css.reserve(n);
    while (css.size() + 1 < n) {
        css += "abcdefg ";
    }
    css.resize(n - 1, 'x');
    css += '}';
    for (auto _ : state) {
        tl::help::TCSS sheet;
        sheet.LoadCSSFromString(css);
        benchmark::DoNotOptimize(sheet.NumElements());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetComplexityN(static_cast<std::int64_t>(n));
}

// Argument 0: the manual; 1: the generated 1 MB page.
BENCHMARK(BM_SetHtml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renderer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleSheetStrayBrace)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tl::bench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_Renderer", "BM_SetHtml"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
