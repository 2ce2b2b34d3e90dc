/*
 * Encodes I420 pictures of one fixed size into Annex B H.264 with OpenH264. create() only obtains
 * the library object, so unusable parameters first show up as an error from encode(), which
 * initialises the encoder on its first call and reuses it afterwards. Each call checks the size,
 * hands the planes to the library, joins the layers it returns into one buffer and rewrites the
 * SPS bytes there. A different picture size needs a new H264Encoder.
 */
#include "screen_share/encoder/h264_encoder.h"

#include <algorithm>
#include <cstring>

#include <wels/codec_api.h>

#include "screen_share/peer_connection.h"

namespace screen_share {
namespace {

// Compared with the longer and shorter side, not width and height, so 2160x3840 passes like
// 3840x2160, while 4000x1000 fails despite having fewer pixels.
constexpr std::uint32_t kMaxLongSide = 3840;
constexpr std::uint32_t kMaxShortSide = 2160;

SEncParamExt parameters(std::uint32_t width, std::uint32_t height, ISVCEncoder* encoder) {
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    // Fills the whole structure, so it has to run before the assignments below or it would
    // overwrite them.
    encoder->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iRCMode = RC_QUALITY_MODE;
    p.iTargetBitrate = kTargetBitrate;
    p.fMaxFrameRate = 30.0f;
    p.bEnableFrameSkip = false;
    p.bEnableDenoise = false;
    p.iMultipleThreadIdc = 0;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iSpatialLayerNum = 1;
    // The single spatial layer carries its own size, rate and bit rate; keep them equal to the
    // picture-wide values above.
    p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
    p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
    p.sSpatialLayers[0].fFrameRate = p.fMaxFrameRate;
    p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
    // The threads OpenH264 chooses (one per core) can only share a picture that is cut into
    // slices: as many slices as threads.
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 0;
    return p;
}

}  // namespace

H264Encoder::H264Encoder(ISVCEncoder* encoder, std::uint32_t width, std::uint32_t height)
    : encoder_(encoder), width_(width), height_(height) {}

H264Encoder::~H264Encoder() {
    // Uninitialize pairs with a successful InitializeExt, whereas the object itself must be
    // destroyed even if no picture was ever encoded.
    if (initialised_) encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
}

base::Result<std::unique_ptr<H264Encoder>> H264Encoder::create(std::uint32_t width, std::uint32_t height) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) return base::fail("WelsCreateSVCEncoder failed");
    int trace = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    return std::unique_ptr<H264Encoder>(new H264Encoder(encoder, width, height));
}

base::Result<std::vector<std::uint8_t>> H264Encoder::encode(const I420Picture& picture, bool force_key_frame) {
    const std::uint32_t long_side = std::max(picture.width, picture.height);
    const std::uint32_t short_side = std::min(picture.width, picture.height);
    if (long_side > kMaxLongSide || short_side > kMaxShortSide) {
        return base::fail("picture " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                          " exceeds the encoder's limit of " + std::to_string(kMaxLongSide) + "x" +
                          std::to_string(kMaxShortSide));
    }
    if (picture.width != width_ || picture.height != height_) return base::fail("picture size differs from the encoder's");
    // The flag is set only after InitializeExt succeeds, so a failed call leaves the next encode()
    // to try again.
    if (!initialised_) {
        SEncParamExt p = parameters(width_, height_, encoder_);
        if (const int rc = encoder_->InitializeExt(&p); rc != cmResultSuccess) {
            return base::fail("InitializeExt failed (" + std::to_string(rc) + ")");
        }
        int format = videoFormatI420;
        encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        initialised_ = true;
    }
    if (force_key_frame) encoder_->ForceIntraFrame(true);

    SSourcePicture source;
    std::memset(&source, 0, sizeof source);
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = static_cast<int>(picture.width);
    source.iPicHeight = static_cast<int>(picture.height);
    source.iStride[0] = static_cast<int>(picture.width);
    // Chroma rows are half as long as luma rows: a width of 1280 gives strides of 1280, 640 and
    // 640.
    source.iStride[1] = source.iStride[2] = static_cast<int>(picture.width / 2);
    // The library's struct takes non-const pointers, hence the casts; no pixels are copied here,
    // so the picture must outlive EncodeFrame.
    source.pData[0] = const_cast<unsigned char*>(picture.y());
    source.pData[1] = const_cast<unsigned char*>(picture.u());
    source.pData[2] = const_cast<unsigned char*>(picture.v());
    source.uiTimeStamp = 0;

    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (const int rc = encoder_->EncodeFrame(&source, &info); rc != cmResultSuccess) {
        return base::fail("EncodeFrame failed (" + std::to_string(rc) + ")");
    }
    std::vector<std::uint8_t> stream;
    // A skipped picture is a success with no bytes, which run_encoder_loop passes over without
    // writing a sample.
    if (info.eFrameType == videoFrameTypeSkip) return stream;
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& l = info.sLayerInfo[layer];
        std::size_t size = 0;
        // A layer's NAL units lie back to back in pBsBuf and only their lengths are given: 20, 8
        // and 5000 make 5028 bytes to copy.
        for (int nal = 0; nal < l.iNalCount; ++nal) size += static_cast<std::size_t>(l.pNalLengthInByte[nal]);
        stream.insert(stream.end(), l.pBsBuf, l.pBsBuf + size);
    }
    patch_sps_profile_level(stream, webrtc::kH264ProfileLevel);
    return stream;
}

void patch_sps_profile_level(std::vector<std::uint8_t>& stream, const std::uint8_t (&profile_level)[3]) {
    // Start code 00 00 01, NAL header with type 7, then profile_idc, constraint flags, level_idc:
    // fixed-length fields, none of them zero, so no emulation prevention is disturbed.
    for (std::size_t i = 0; i + 6 < stream.size(); ++i) {
        // The mask drops the header's upper bits, so 0x67 counts as type 7. A four-byte start code
        // matches from its second zero: at i = 1, bytes 5 to 7 are replaced and the scan resumes
        // at 8.
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1f) == 7) {
            std::copy(std::begin(profile_level), std::end(profile_level), stream.begin() + static_cast<long>(i) + 4);
            i += 6;
        }
    }
}

}  // namespace screen_share
