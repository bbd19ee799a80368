/*
 * Takes pictures posted from the editor and serves stored ones back. Handle splits by method:
 * PostImage picks the first picture part, lets DetectImageType judge its bytes, stores it and
 * answers with its address; GetImage reads the id out of such an address and sends the stored
 * file. The kind found at upload is stored with the picture and later decides its content type.
 */
#include "server/portal/upload_dispatch.h"

#include <cstring>
#include <vector>

#include "server/portal/post_info_manager.h"
#include "server/store/resource_store.h"

namespace vorn {

CUploadDispatch g_upload_dispatch;

namespace {

// "image/" for a new picture, "image/<id>" for one that is stored.
constexpr std::string_view kImageSegment = "image";
constexpr std::string_view kImageTypePrefix = "image/";  // of a picture part's content type

bool PostImage(CPortalRequest& request, std::span<const std::string> rest) {
  if (!request.FindSession()) return false;
  CHttpRequest& http = request.context()->request();
  std::vector<PostPart> parts;
  if (http.body().empty() || CPostInfoManager::ParseBody(&parts, http) == 0)
    return request.Refuse("bad posted body");
  // The path must end in "image/" with nothing after it, which gives the two segments "image" and
  // "". An id or a query is refused.
  if (rest.size() != 2 || rest[0] != kImageSegment || !rest[1].empty() ||
      request.context()->target().has_query) {
    return request.Refuse("bad upload path");
  }
  uint32_t id = 0;
  for (const PostPart& part : parts) {
    // The declared type only selects the part; the stored kind comes from the bytes, so a PNG sent
    // as "image/gif" is kept as a PNG.
    if (part.type.compare(0, kImageTypePrefix.size(), kImageTypePrefix) != 0) continue;
    // Only the first picture part counts, even when it holds no picture.
    int32_t kind = DetectImageType(part.data, part.length);
    if (kind != 0) {
      id = static_cast<uint32_t>(
          request.portal().image_store().AddResource(part.data, part.length, kind, kOwnerNone, 0));
    }
    break;
  }
  // One test covers three cases: no picture part, bytes of no known kind, and a store that gave no
  // id.
  if (id == 0) return request.Refuse("no picture part, or not a picture");
  std::string session_id;
  // Notes the picture under the session. Without this cookie the picture is still stored and
  // answered.
  if (http.GetCookie("SESSIONID", &session_id)) {
    request.portal().sessions().AddSessionImage(session_id, static_cast<int32_t>(id));
  }
  // The body is markup that the editor's script reads; a browser must not
  // take it for anything else.
  request.context()->response().AddHeader("X-Content-Type-Options", "nosniff");
  return request.Answer(UploadedImageAnswer(id), "text/html");
}

bool GetImage(CPortalRequest& request, std::span<const std::string> rest) {
  if (rest.size() != 2 || rest[0] != kImageSegment) return request.Refuse("bad upload path");
  const std::string& digits = rest[1];
  int32_t id = 0;
  // Reading stops at the first character that is no digit, so "12.png" means picture 12. An empty
  // segment or one without leading digits leaves 0, which is refused below.
  for (size_t i = 0; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    id = id * 10 + (digits[i] - '0');
    // Tested after each digit, which also prevents overflow: from at most 100000000 the next step
    // reaches at most 1000000009, within int32_t.
    if (id > 100000000) return request.Refuse("bad picture id");  // beyond any id the counter gives
  }
  std::string path;
  int32_t kind = 0;
  if (id == 0 || !request.portal().image_store().GetResourcePath(id, &path, &kind)) {
    return request.Refuse("no such picture");
  }
  const char* type = ImageContentType(kind);
  if (type == nullptr) return request.Refuse("picture of unknown kind");
  request.context()->response().AddHeader("X-Content-Type-Options", "nosniff");
  return request.server()->SendFile(request.connection(), path, type);
}

}  // namespace

int32_t DetectImageType(const void* data, size_t length) {
  // More than 8 bytes are required so that the signature tests below, and the two bytes before the
  // end, stay inside the data.
  if (data == nullptr || length <= 8) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A JPEG must both start with FF D8 and end with FF D9; one with extra bytes after the end
  // marker is not recognised.
  if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[length - 2] == 0xFF &&
      bytes[length - 1] == 0xD9)
    return kImageJpeg;
  static const unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0) return kImagePng;
  if (std::memcmp(bytes, "GIF8", 4) == 0 && (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a')
    return kImageGif;
  return 0;
}

// Null for any other kind, 0 included; GetImage turns that into a refusal.
const char* ImageContentType(int32_t kind) {
  switch (kind) {
    case kImageJpeg:
      return "image/jpeg";
    case kImagePng:
      return "image/png";
    case kImageGif:
      return "image/gif";
    default:
      return nullptr;
  }
}

// The path inside is the one GetImage reads: id 12 gives "/upload/image/12".
std::string UploadedImageAnswer(uint32_t id) {
  return "<div id='image'>/upload/image/" + std::to_string(id) + "</div>";
}

bool CUploadDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare()) return false;
  // Both branches index the path segments, and other methods, HEAD among them, are refused at the
  // end.
  if (request.rest().empty()) return request.Refuse("no upload path");
  if (request.MethodIs("POST")) return PostImage(request, request.rest());
  if (request.MethodIs("GET")) return GetImage(request, request.rest());
  return request.Refuse("method is neither GET nor POST");
}

}  // namespace vorn
