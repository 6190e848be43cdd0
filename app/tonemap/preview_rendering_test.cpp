// The preview's rendering core: every method rendered through the renderer against a direct
// dispatcher call on the same reduced inputs, the kept Zevadizu Zuruvavuz core per preview,
// quarter turns, the unprocessed view, the histogram, failed rebuilds and renders.
#include "app/tonemap/preview_rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/tonemap/preview_rendering_test_support.h"
#include "dispatch/hdr_process.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "testing/support.h"

namespace vt::app::tonemap {
namespace {

using namespace rendering_test;

// k 8-bit photos of w × h × 3, photo p brighter than p − 1.
std::vector<std::uint8_t> bracket(int w, int h, int k) {
  // The base value changes with column, row and channel, so a shifted row or a swapped channel
  // changes the bytes that the tests compare.
  return bracketOf(w, h, k, [](int x, int y, int c) { return x * 4 + y * 2 + c * 20; });
}

// Owns the pixels that doc.imageDataHDR borrows, so it must outlive each renderer given its doc. A
// copy's doc would still point into the vector of the object it was copied from.
struct HdrDoc {
  std::vector<std::uint8_t> hdr;
  PreviewDocument doc;
  HdrDoc(int w, int h) : hdr(hdrImage(w, h)) {
    doc.width = w, doc.height = h, doc.spp = 3, doc.kMax = 1, doc.docType = 0, doc.rowStride = 3 * w;
    doc.imageDataHDR = hdr;
  }
};

// Three source photos beside a flat merged bitmap. The spans in doc borrow the two vectors, so a
// test that resizes or refills photos has to set doc.lowResSourceImages again before it hands doc
// to a renderer.
struct BracketDoc {
  std::vector<std::uint8_t> ldr, photos;
  PreviewDocument doc;
  BracketDoc(int w, int h, int flip = 0) {
    // The photos are stored in stack orientation: h × w for quarter turns.
    const bool q = flip >= 4 && flip <= 6;
    // For a 48 × 64 document with flip 6, q is true and each photo is made 64 wide and 48 high.
    photos = bracket(q ? h : w, q ? w : h, 3);
    // The 3ull makes the product 64-bit from its first factor. The constant 100 means that a
    // fusion taken from this bitmap instead of the photos would come out different from the
    // expected render.
    ldr.assign(3ull * w * h, 100);
    doc.width = w, doc.height = h, doc.spp = 3, doc.kMax = 3, doc.docType = 2, doc.rowStride = 3 * w;
    doc.flipOrig = flip;
    doc.imageDataLDR = ldr;
    doc.lowResSourceImages = photos;
  }
};

// Compares the renderer's bytes with direct engine calls, first for one HDR image at exactly half
// size (134 × 90 to 67 × 45) with both twins, then for a bracket at full size. The reduced input
// is checked before the renders, so a mismatch in the reduction shows up apart from one in the
// rendering.
TEST(PreviewRendering, EveryMethodEqualsADirectCallOnTheReducedInputs) {
  HdrDoc h(134, 90);
  for (PreviewTwin twin : {PreviewTwin::Separate, PreviewTwin::Embedded}) {
    PreviewRenderer r(twin);
    r.setDocument(h.doc);
    ASSERT_EQ(r.rebuildBaseInputs({67, 45}, {67, 45}), 0);
    std::vector<std::uint8_t> reduced(4 * 67 * 45);
    ASSERT_GE(vt_downsample(134, 90, 0, 67, 45, 0, 3, 32, h.hdr.data(), reduced.data()), 0);
    EXPECT_EQ(bytesOf(r.inputs().hdrInput.bytes()), reduced);
    for (int method : {1, 2, 3}) {
      r.setCurrentSettings(method, defaults(method));
      RenderResult res = r.hdrProcessedRep();
      ASSERT_TRUE(res.image) << method;
      EXPECT_EQ(bytesOf(res.image.bytes()), directRender(method, defaults(method), 1, 67, 45, 32, reduced))
          << "method " << method;
    }
  }
  BracketDoc b(64, 48);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(b.doc);
  ASSERT_EQ(r.rebuildBaseInputs({64, 48}), 0);  // same size: the photos are copied
  EXPECT_EQ(bytesOf(r.inputs().sourcePhotos.bytes()), b.photos);
  for (int method : {10, 11, 12, 13, 14, 15}) {
    MethodSettings s = defaults(method);
    r.setCurrentSettings(method, s);
    RenderResult res = r.hdrProcessedRep();
    ASSERT_TRUE(res.image) << method;
    // The change comes after setCurrentSettings has had s, so only the direct call gets it: for
    // method 15 the renderer itself has to put the document's estimated dynamic range into slot
    // 14.
    if (method == 15) s[14] = b.doc.estimatedDynamicRange;
    EXPECT_EQ(bytesOf(res.image.bytes()), directRender(method, s, 3, 64, 48, 8, b.photos)) << "method " << method;
  }
}

TEST(PreviewRendering, IntensiveRadiusFollowsTheBaseScale) {
  BracketDoc b(100, 60);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(b.doc);
  ASSERT_EQ(r.rebuildBaseInputs({30, 18}), 0);  // E = 0.3
  MethodSettings s = defaults(11);
  // Slot 2 holds a length in full-size pixels, so it has to shrink with the picture. Truncating
  // and rounding 2.1 both give 2, so this value does not tell the two apart.
  s[2] = 7;
  r.setCurrentSettings(11, s);
  RenderResult res = r.hdrProcessedRep();
  ASSERT_TRUE(res.image);
  MethodSettings expected = s;
  expected[2] = 2;  // 0.3 × 7 = 2.1
  // The expected render starts from the renderer's own reduced photos, which limits this test to
  // the scaling of the setting; the reduction of the photos is not checked here.
  EXPECT_EQ(bytesOf(res.image.bytes()),
            directRender(11, expected, 3, 30, 18, 8, bytesOf(r.inputs().sourcePhotos.bytes())));
}

TEST(PreviewRendering, QuarterTurnFusionRendersStackSizeAndTurns) {
  BracketDoc b(48, 64, 6);  // document 48 × 64, photos stored 64 × 48
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(b.doc);
  ASSERT_EQ(r.rebuildBaseInputs({48, 64}), 0);
  r.setCurrentSettings(14, defaults(14));
  IntSize seen;
  // The hook only records the size it is given. The engine's result is 64 × 48, so seeing 48 × 64
  // here shows that the turn came first.
  r.replaceSelectedRegions = [&](PreviewImage& img) { seen = {img.w, img.h}; };
  r.processBasePreview(2);
  const PreviewImage& shown = r.calculatedBasePreviewRep();
  ASSERT_TRUE(shown);
  EXPECT_EQ((IntSize{shown.w, shown.h}), (IntSize{48, 64}));
  EXPECT_EQ(seen, (IntSize{48, 64}));  // regions are blended after the turn
  const auto stackRender = directRender(14, defaults(14), 3, 64, 48, 8, b.photos);
  // A quarter turn swaps the sides but keeps the byte count: 64 × 48 × 3 and 48 × 64 × 3 are both
  // 9,216.
  std::vector<std::uint8_t> turned(stackRender.size());
  vt_rotate(90, 64, 48, 3, 8, stackRender.data(), turned.data());
  EXPECT_EQ(bytesOf(shown.bytes()), turned);
  // The hook changed no pixels, so the clean copy must equal the shown picture, turn included.
  EXPECT_EQ(bytesOf(r.savedTonemappedPreviewData()), turned);
}

TEST(PreviewRendering, SourcesInDocumentOrientation) {
  // Photos whose document orientation is a left-to-right gradient, stored turned back.
  const int W = 48, H = 64;
  // The largest value is 47 × 5 = 235, so the gradient fits a byte and rises over the whole row
  // without wrapping.
  std::vector<std::uint8_t> docPhoto(3 * W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) docPhoto[(y * W + x) * 3 + c] = static_cast<std::uint8_t>(x * 5);
  std::vector<std::uint8_t> stored(docPhoto.size());
  ASSERT_GT(vt_rotate(270, W, H, 3, 8, docPhoto.data(), stored.data()), 0);  // undoes the 90 turn
  BracketDoc b(W, H, 6);
  b.photos.clear();
  for (int k = 0; k < 3; ++k) b.photos.insert(b.photos.end(), stored.begin(), stored.end());
  // A span does not follow changes to its vector, so it is taken again after the refill, and
  // before setDocument receives its copy of doc.
  b.doc.lowResSourceImages = b.photos;
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(b.doc);
  ASSERT_EQ(r.rebuildBaseInputs({W, H}), 0);
  auto photos = r.sourcePhotosInDocumentOrientation();
  ASSERT_EQ(photos.size(), docPhoto.size() * 3);
  EXPECT_TRUE(std::equal(docPhoto.begin(), docPhoto.end(), photos.begin()));
  // Compares the first pixel of row 0 (value 0) with the last one at byte 3 × 47 = 141 (value
  // 235). A missing or opposite turn would not give this rise.
  EXPECT_LT(photos[0], photos[3 * (W - 1)]);  // rising to the right on row 0
}

TEST(PreviewRendering, KeptCoreCarriesItsOwnDynamicRange) {
  // Each row stores its three colour runs and then its exponents, one run of 96 bytes each. Row
  // y's exponents therefore start at byte 4 × 96 × y + 288, which is 672 for row 1. Adding 4 to an
  // exponent multiplies the pixel's light by 16.
  HdrDoc a(96, 64), bright(96, 64);
  // A second document with four more stops on its left half.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 48; ++x) bright.hdr[4 * 96 * y + 3 * 96 + x] += 4;
  PreviewRenderer ra(PreviewTwin::Separate), rb(PreviewTwin::Separate);
  ra.setDocument(a.doc);
  rb.setDocument(bright.doc);
  ASSERT_EQ(ra.rebuildBaseInputs({96, 64}), 0);
  ASSERT_EQ(rb.rebuildBaseInputs({96, 64}), 0);
  MethodSettings s = defaults(3);
  ra.setCurrentSettings(3, s);
  rb.setCurrentSettings(3, s);
  ASSERT_TRUE(ra.processBasePreview(2).failure == RenderFailure::None);
  ASSERT_TRUE(rb.processBasePreview(2).failure == RenderFailure::None);
  const float drA = ra.tm3WorkPreview().dynamicRange;
  EXPECT_NE(drA, rb.tm3WorkPreview().dynamicRange);
  // A mapping change with the same core: the reuse keeps A's own range and equals a full render.
  MethodSettings mapped = s;
  // Slot 4 is not one of the analysis slots a kept core is tied to (0, 1, 2, 6 and 15), so the
  // core from the first render still fits these settings.
  mapped[4] = s[4] + 1;
  ra.setSameCoreTm3Param(true);
  ra.setCurrentSettings(3, mapped);
  RenderResult reused = ra.hdrProcessedRep();
  ASSERT_TRUE(reused.image);
  EXPECT_EQ(ra.tm3WorkPreview().dynamicRange, drA);
  EXPECT_EQ(bytesOf(reused.image.bytes()), directRender(3, mapped, 1, 96, 64, 32, a.hdr));
  // The loupe's core is kept apart from the preview's.
  ra.setLoupeInputs({16, 16}, PreviewBuffer::copyOf(std::span(a.hdr).first(4 * 16 * 16)), {});
  // The same-core flag is still on, yet the loupe must get a core of its own 16 × 16 size and not
  // take the preview's 96 × 64 one. Its input is just the first 1,024 bytes of the document, not a
  // true crop, since only the sizes and the separation matter here.
  ASSERT_TRUE(ra.hdrProcessedRep(true).image);
  EXPECT_EQ(ra.tm3WorkPreview().dynamicRange, drA);
  EXPECT_EQ(ra.tm3WorkLoupe().w, 16);
}

// The sender's same-core flag compares with its previous request, not with the last render. Here
// the core is made with s, slot 0 then changes while the preview is off, and the next request
// truthfully says that the core is unchanged. Reusing the kept core at that point would show the
// old slot 0, so the renderer also has to compare the analysis slots.
TEST(PreviewRendering, CoreChangedWhileThePreviewWasOffIsNotReused) {
  HdrDoc a(96, 64);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(a.doc);
  ASSERT_EQ(r.rebuildBaseInputs({96, 64}), 0);
  MethodSettings s = defaults(3);
  // Wraps a method 3 request. The span borrows the 80 bytes of m just for the call.
  auto send = [&](const MethodSettings& m, int same, bool on) {
    return r.handleRefreshRequest({3, std::span(reinterpret_cast<const std::uint8_t*>(m.v), 80), same}, on, false);
  };
  EXPECT_EQ(send(s, 0, true), PreviewRenderer::RequestOutcome::Rendered);
  MethodSettings strength = s;
  strength[0] = s[0] + 0.5f;
  EXPECT_EQ(send(strength, 0, false), PreviewRenderer::RequestOutcome::Deferred);
  EXPECT_TRUE(r.renderPending());
  MethodSettings clip = strength;
  clip[4] = strength[4] + 1;
  EXPECT_EQ(send(clip, 1, true), PreviewRenderer::RequestOutcome::Rendered);
  EXPECT_EQ(bytesOf(r.calculatedBasePreviewRep().bytes()), directRender(3, clip, 1, 96, 64, 32, a.hdr));
  // Turning the preview on shows settings that arrived while it was off.
  MethodSettings later = defaults(1);
  r.handleRefreshRequest({1, std::span(reinterpret_cast<const std::uint8_t*>(later.v), 80), {}}, false, false);
  ASSERT_TRUE(r.previewTurnedOn().failure == RenderFailure::None);
  EXPECT_EQ(bytesOf(r.calculatedBasePreviewRep().bytes()), directRender(1, later, 1, 96, 64, 32, a.hdr));
  // Other methods and malformed blocks are ignored.
  for (int m : {0, 4, 9, 16})
    EXPECT_EQ(r.handleRefreshRequest({m, std::span(reinterpret_cast<const std::uint8_t*>(s.v), 80), {}}, true, false),
              PreviewRenderer::RequestOutcome::Ignored);
  EXPECT_EQ(r.handleRefreshRequest({1, std::span(reinterpret_cast<const std::uint8_t*>(s.v), 40), {}}, true, false),
            PreviewRenderer::RequestOutcome::Ignored);
}

// Recomputes the unprocessed view pixel by pixel. The expected factor k is 0.8 for the separate
// twin and for the embedded twin with method 1; for the embedded twin with method 3 it follows
// pixMoy, 2.0 at 64 and 1.0 at 0.
TEST(PreviewRendering, UnprocessedViews) {
  HdrDoc h(8, 4);
  MethodSettings s = defaults(1);
  s[3] = 20;
  struct Case {
    PreviewTwin twin;
    int method;
    float pixMoy;
    double k;
  };
  const Case cases[] = {{PreviewTwin::Separate, 3, 64, 0.8},
                        {PreviewTwin::Embedded, 1, 64, 0.8},
                        {PreviewTwin::Embedded, 3, 64, 2.0},
                        {PreviewTwin::Embedded, 3, 0, 1.0}};
  for (const Case& c : cases) {
    PreviewRenderer r(c.twin);
    // The renderer keeps its own copy of the document, so pixMoy has to be set before setDocument.
    h.doc.pixMoy = c.pixMoy;
    r.setDocument(h.doc);
    r.setCurrentSettings(c.method, s);
    ASSERT_EQ(r.rebuildBaseInputs({8, 4}), 0);
    std::vector<std::uint8_t> in = h.hdr;
    in[3 * 8 + 1] = 0;  // pixel (1, 0) has exponent 0
    PreviewBuffer v = r.originalFromSingleImageInput(in);
    ASSERT_TRUE(v);
    for (int x = 0; x < 8; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int E = in[24 + x];
        const double m = in[ch * 8 + x];
        // The light is m × 2^(E − 136) × k, raised to 0.45 and scaled to 256. With m = 128, E =
        // 128 and k = 0.8 it is 0.5 × 0.8 = 0.4, which gives 169.5 and truncates to 169. With k =
        // 2.0 the light is 1.0, which gives 256 and is capped at 255.
        const int want = E == 0 ? 0 : static_cast<int>(std::min(255.0, std::trunc(256 * std::pow(m * std::ldexp(1.0, E - 136) * c.k, 0.45))));
        EXPECT_EQ(v.get()[x * 3 + ch], want) << x << " " << ch;
      }
  }
  // A 16-bit single image shows its high bytes.
  std::vector<std::uint16_t> words(3 * 4 * 2);
  // The last word is 23 × 2741 + 17 = 63,060, so none of them wraps. The second one, 2,758, must
  // show as 10.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 2741 + 17);
  PreviewDocument d;
  d.width = 4, d.height = 2, d.spp = 3, d.docType = 1, d.rowStride = 12;
  d.imageDataLDR = std::span(reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 2);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(d);
  ASSERT_EQ(r.rebuildBaseInputs({4, 2}), 0);
  // calculateOriginalImage reads a single image's view from the source photos, so the view has to
  // be stored there first.
  r.setSingleImageOriginal();
  PreviewImage orig = r.calculateOriginalImage();
  ASSERT_TRUE(orig);
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(orig.bytes()[i], words[i] >> 8);
  EXPECT_FALSE(r.originalFromSingleImageInput({}));
}

TEST(PreviewRendering, HistogramPayload) {
  HdrDoc h(40, 30);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(h.doc);
  int posts = 0;
  std::size_t bins = 0;
  long long pixels = 0;
  r.onHistogram = [&](std::span<const int> histo) {
    ++posts;
    bins = histo.size();
    pixels = 0;
    // The first 256 bins are luminance and count each pixel once, so they must add up to 40 × 30 =
    // 1,200.
    for (int i = 0; i < 256; ++i) pixels += histo[i];
  };
  r.displayHisto();  // nothing rendered yet
  EXPECT_EQ(posts, 0);
  ASSERT_EQ(r.rebuildBaseInputs({40, 30}), 0);
  r.setCurrentSettings(2, defaults(2));
  r.processBasePreview(2);
  EXPECT_EQ(posts, 0);
  r.processBasePreview(0);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(bins * sizeof(int), 4096u);
  EXPECT_EQ(pixels, 40 * 30);
}

TEST(PreviewRendering, InconsistentSourcesAreLeftOut) {
  BracketDoc b(64, 48);
  // One byte short of the 27,648 that three 64 × 48 photos need. The rebuild must still succeed
  // with the bitmap alone and leave the photos empty.
  b.photos.pop_back();
  b.doc.lowResSourceImages = b.photos;
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(b.doc);
  EXPECT_EQ(r.rebuildBaseInputs({32, 24}), 0);
  EXPECT_FALSE(r.inputs().sourcePhotos);
  EXPECT_TRUE(r.inputs().hdrInput);
  r.setCurrentSettings(10, defaults(10));
  RenderResult res = r.hdrProcessedRep();
  EXPECT_FALSE(res.image);  // no sources: no fusion, no crash
}

// Makes the allocations of a rebuild fail one after another and checks that the old sizes, inputs
// and preview are all kept. New buffers therefore have to be committed together, after the last of
// them was made.
TEST(PreviewRendering, FailedRebuildChangesNothing) {
  BracketDoc b(64, 48);
  // Three planes of 64 × 48 bits make 9,216 bits, or 1,152 bytes. The −1 in index marks a plane
  // without a base photo, which is why only 2 planes are expected.
  std::vector<std::uint8_t> mask((3 * 64 * 48 + 7) / 8, 0x5A);
  const std::int32_t index[] = {1, 1, -1};
  b.doc.ghostMask = mask;
  b.doc.indexFixedExpo = index;
  PreviewRenderer r(PreviewTwin::Embedded);
  r.setDocument(b.doc);
  // The settings come first because redimRebuild also renders the base preview.
  r.setCurrentSettings(10, defaults(10));
  ASSERT_EQ(r.redimRebuild({32, 24}, {32, 24}), 0);
  const auto shown = bytesOf(r.calculatedBasePreviewRep().bytes());
  const auto sources = bytesOf(r.inputs().sourcePhotos.bytes());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(r.inputs().ghostPlanes, 2);
  int failures = 0;
  for (int n = 1; n <= 40; ++n) {
    {
      vt::testing::AllocFailureScope fail(n);
      const int status = r.redimRebuild({48, 36}, {48, 36});
      if (status == 0) break;  // every allocation of the rebuild has failed once
      EXPECT_EQ(status, -4) << n;
      ++failures;
    }
    // These checks run after the failure scope has ended, as the copies and the render below need
    // working allocations.
    EXPECT_EQ(r.baseSize(), (IntSize{32, 24})) << n;
    EXPECT_EQ(bytesOf(r.inputs().sourcePhotos.bytes()), sources) << n;
    EXPECT_EQ(bytesOf(r.calculatedBasePreviewRep().bytes()), shown) << n;
    // The next settings change renders correctly at the old size.
    RenderResult res = r.hdrProcessedRep();
    ASSERT_TRUE(res.image) << n;
    EXPECT_EQ(res.image.w, 32);
  }
  EXPECT_GE(failures, 5);  // image, Zevadizu input, photos, one photo, planes
  // No image data: −1, nothing changed.
  PreviewDocument empty = b.doc;
  empty.imageDataLDR = {};
  r.setDocument(empty);
  // The loop ends on a rebuild that succeeded at the new size, so the size is read again here
  // instead of assuming 32 × 24.
  const IntSize before = r.baseSize();
  EXPECT_EQ(r.rebuildBaseInputs({40, 30}), -1);
  EXPECT_EQ(r.baseSize(), before);
}

TEST(PreviewRendering, FailedRendersKeepThePreviousPreview) {
  HdrDoc h(40, 30);
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(h.doc);
  ASSERT_EQ(r.rebuildBaseInputs({40, 30}), 0);
  r.setCurrentSettings(1, defaults(1));
  r.processBasePreview(2);
  const auto shown = bytesOf(r.calculatedBasePreviewRep().bytes());
  // Each pass makes a different allocation of the render fail. The stored preview may be replaced
  // only once a render is complete.
  for (int n = 1; n <= 3; ++n) {
    vt::testing::AllocFailureScope fail(n);
    RenderResult res = r.processBasePreview(0);
    EXPECT_NE(res.failure, RenderFailure::None) << n;
    EXPECT_EQ(bytesOf(r.calculatedBasePreviewRep().bytes()), shown);
  }
  r.clearSettings();
  EXPECT_EQ(r.hdrProcessedRep().failure, RenderFailure::NoSettings);

  struct Case {
    PreviewTwin twin;
    RenderFailure f;
    int code;
    const char* text;
  };
  // The separate twin picks its text by kind and code: an engine result of −4 reads as lack of
  // memory, while −3 from the engine is shown as a number, though −3 from a failed bitmap is again
  // lack of memory. The embedded twin uses one text with the code for its failures. Line endings
  // differ between the twins as well.
  const Case cases[] = {
      {PreviewTwin::Separate, RenderFailure::Bitmap, -3, "Insufficient memory to generate tone mapping preview.\r\n\r\n"},
      {PreviewTwin::Separate, RenderFailure::Engine, -4, "Insufficient memory to generate tone mapping preview.\r\n\r\n"},
      {PreviewTwin::Separate, RenderFailure::Engine, -3,
       "Error when generating tone mapping preview - error code returned is: -3\r\n\r\n"},
      {PreviewTwin::Embedded, RenderFailure::Bitmap, -3, "Failed to display preview.\n\nError code returned is: -3"},
      {PreviewTwin::Embedded, RenderFailure::Buffer, -4, "Failed to display preview.\n\nError code returned is: -4"},
      {PreviewTwin::Embedded, RenderFailure::None, 1, ""},
  };
  for (const Case& c : cases) {
    RenderResult res;
    res.failure = c.f;
    res.code = c.code;
    EXPECT_EQ(previewFailureText(c.twin, res), c.text);
  }
}

TEST(PreviewRendering, TinyAndThinImages) {
  for (IntSize size : {IntSize{1, 9}, IntSize{9, 1}, IntSize{4, 4}, IntSize{2, 3}}) {
    HdrDoc h(size.w, size.h);
    PreviewRenderer r(PreviewTwin::Embedded);
    r.setDocument(h.doc);
    ASSERT_EQ(r.rebuildBaseInputs(size, size), 0);
    for (int method : {1, 2, 3}) {
      r.setCurrentSettings(method, defaults(method));
      // Quiet 0 asks for the histogram although no hook is set. Calling an empty std::function
      // throws, so the renderer has to test the hook first.
      r.processBasePreview(0);  // a result or a failure, never a crash
    }
    EXPECT_EQ(r.rebuildBaseInputs({0, size.h}), -1);
  }
}

}  // namespace
}  // namespace vt::app::tonemap
