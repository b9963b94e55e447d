// One page of a 200-page PDF as a marked page image: the gateway's page
// extraction (cut into the page cache, words boxed, rendered at 200 DPI and
// the request's word underlined), with an empty cache and with the page
// cached, next to the two programs run by hand for the same page
// (qpdf --pages, then pdftoppm). Each prints the bytes of the images made.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gateway/core/child_process.h"
#include "gateway/files/pdf_pages.h"
#include "gateway/pdf_fixture.h"

namespace fs = std::filesystem;
using namespace tolma::gateway;

namespace {

constexpr int kPages = 200;
constexpr const char* kPage = "117";

struct TScratch {
    std::string Root, Document, Cache, Images;
    TScratch() {
        char pattern[] = "/tmp/tolma_bench_pdf_XXXXXX";
        Root = ::mkdtemp(pattern);
        Document = Root + "/book.pdf";
        Cache = Root + "/cache";
        Images = Root + "/images/";
        fs::create_directories(Images);
        std::vector<std::string> pages;
        for (int i = 1; i <= kPages; ++i)
            pages.push_back("page " + std::to_string(i) + " alpha bravo charlie delta echo");
        std::ofstream(Document, std::ios::binary) << gateway_test::MakePdf(pages);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
};

TScratch& Scratch() {
    static TScratch scratch;
    return scratch;
}

TPdfPageSettings Settings() {
    TPdfPageSettings settings;
    settings.CacheRoot = Scratch().Cache;
    settings.ImageFolder = Scratch().Images;
    settings.MaxPagePixels = 60000000;
    return settings;
}

uint64_t ImageBytes(const std::string& path) {
    std::error_code failed;
    const uint64_t size = fs::file_size(path, failed);
    fs::remove(path, failed);
    return failed ? 0 : size;
}

void Report(benchmark::State& state, uint64_t bytes) {
    state.counters["image_bytes"] = static_cast<double>(bytes);
    if (bytes == 0) state.SkipWithError("no page image made");
}

void ExtractMarkCold(benchmark::State& state) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(Scratch().Cache);
        state.ResumeTiming();
        bytes = ImageBytes(ExtractPdfPage(Scratch().Document, kPage, {"BRAVO"}, Settings()).Image);
    }
    Report(state, bytes);
}

void ExtractMarkCached(benchmark::State& state) {
    ExtractPdfPage(Scratch().Document, kPage, {"BRAVO"}, Settings());
    uint64_t bytes = 0;
    for (auto _ : state) bytes = ImageBytes(ExtractPdfPage(Scratch().Document, kPage, {"BRAVO"}, Settings()).Image);
    Report(state, bytes);
}

void QpdfThenPdftoppm(benchmark::State& state) {
    const std::string cut = Scratch().Root + "/cut.pdf";
    const std::string prefix = Scratch().Root + "/plain";
    uint64_t bytes = 0;
    for (auto _ : state) {
        RunProgram({{"qpdf", "--empty", "--pages", Scratch().Document, kPage, "--", cut}, "", "", 100000});
        RunProgram({{"pdftoppm", "-jpeg", "-r", "200", "-singlefile", cut, prefix}, "", "", 100000});
        bytes = ImageBytes(prefix + ".jpg");
    }
    Report(state, bytes);
}

}  // namespace

BENCHMARK(ExtractMarkCold)->Name("pdf-page-extract-mark")->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractMarkCached)->Name("pdf-page-extract-mark-cached")->Unit(benchmark::kMillisecond);
BENCHMARK(QpdfThenPdftoppm)->Name("pdf-page-qpdf-pdftoppm")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
