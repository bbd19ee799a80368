// Pictures for the rich-text editors: "/upload/image/" takes a picture in a
// multipart POST from a logged-in user, stores it unattached in the image
// store and notes its id in the uploader's session; "/upload/image/<id>"
// serves a stored picture to anybody.
//
// Only JPEG, PNG and GIF are ever stored, recognised by their bytes, never
// by the type the browser claims; a picture is served with the type of
// what was recognised and "X-Content-Type-Options: nosniff", so that a
// browser never takes an upload for a page or a script. The answer of an
// upload is "text/html" with "nosniff" as well.
//
// One process-wide object, stateless; both completion threads run it.

#ifndef VORN_SERVER_PORTAL_UPLOAD_DISPATCH_H_
#define VORN_SERVER_PORTAL_UPLOAD_DISPATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/portal/portal_request.h"

namespace vorn {

// The kind of picture the bytes hold: kImageJpeg, kImagePng, kImageGif, or
// 0 for none. Data of 8 bytes or less is never a picture. JPEG: FF D8 at
// the start and FF D9 at the end; PNG: its eight-byte signature; GIF:
// "GIF87a" or "GIF89a".
int32_t DetectImageType(const void* data, size_t length);

// The served content type of an image kind; null for another kind.
const char* ImageContentType(int32_t kind);

// The answer of an accepted upload, "<div id='image'>/upload/image/%u</div>".
std::string UploadedImageAnswer(uint32_t id);

VORN_DECLARE_PORTAL_DISPATCH(CUploadDispatch);

extern CUploadDispatch g_upload_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_UPLOAD_DISPATCH_H_
