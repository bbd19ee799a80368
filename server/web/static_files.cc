/*
 * Answers GET requests for files, either from copies prepared in memory or from a file opened
 * below the root folder. AddStaticFile fills the map with a plain and a gzip form of each file
 * before requests arrive. Dispatch canonicalises the path, looks in that map under the path as
 * requested, and on a miss opens the canonical path relative to the root handle. The content type
 * comes from the canonical path's extension in both cases.
 */
#include "server/web/static_files.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "server/web/gzip.h"
#include "server/web/http_request.h"
#include "server/web/web_server.h"

namespace vorn {

namespace {

// The densest and slowest gzip level; the cost is paid once in AddStaticFile, not on each request.
constexpr int kStaticGzipLevel = 9;

// Extensions are stored without the dot. Both members point to string literals, so the type that
// GetMimeType returns stays valid for the whole run.
struct MimeRow {
  const char* extension;
  const char* type;
};

// Sorted by extension without regard to case, for the binary search below.
const MimeRow kMimeTable[] = {
    {"323", "text/h323"},
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"doc", "application/msword"},
    {"dot", "application/msword"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lsf", "video/x-la-asf"},
    {"lsx", "video/x-la-asf"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"mvb", "application/x-msmediaview"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlt", "application/vnd.ms-excel"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zip", "application/zip"},
};

// Three-way compare: negative, zero or positive. Bytes are compared as unsigned, so the order does
// not depend on whether char is signed. "JPG" against "jpeg" gives 1, because the third letters
// are g and e.
int CompareIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text comes first, as "h" stands before "hdf" in the
  // table. A new row must keep this order or the binary search may miss it.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A plain substring search that respects case.
bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

// The last dot is sought in the whole path, not just in its last segment. For "/a.b/c" the
// extension is "b/c", which matches no row, so the result is "text/plain".
const char* GetMimeType(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return "text/plain";
  std::string_view extension = path.substr(dot + 1);
  const MimeRow* begin = std::begin(kMimeTable);
  const MimeRow* end = std::end(kMimeTable);
  // lower_bound stops at the first row that is not below the extension, which need not be a match:
  // "jpf" lands on "jpg". Hence the equality test that follows, and the test against the end for
  // an extension beyond "zip".
  const MimeRow* row = std::lower_bound(
      begin, end, extension,
      [](const MimeRow& r, std::string_view e) { return CompareIgnoreCase(r.extension, e) < 0; });
  if (row != end && CompareIgnoreCase(row->extension, extension) == 0) return row->type;
  return "text/plain";
}

// Keeps a stack of segments: a name is pushed, ".." pops one, and empty segments and "." are
// dropped. "/a//./b\..\c" pushes a and b, pops b, pushes c and gives "/a/c". *canonical is written
// only on success.
bool CanonicalizeUrlPath(std::string_view path, std::string* canonical) {
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return false;
  // A file call that takes a C string would stop at the zero byte and see a shorter name than the
  // one checked here.
  if (path.find('\0') != std::string_view::npos) return false;
  // The views point into `path`, so no text is copied until the result is joined.
  std::vector<std::string_view> segments;
  size_t pos = 0;
  // The bound is inclusive, so a path ending in a separator takes one more turn with an empty
  // segment, which is dropped. The loop still ends, because pos then becomes size + 1.
  while (pos <= path.size()) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    if (segment == "..") {
      // Checked at each step, not on the final depth: "/../a" is refused although it would come
      // back down, while "/a/.." is accepted and gives "/".
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string result;
  for (std::string_view segment : segments) {
    result.push_back('/');
    result.append(segment.data(), segment.size());
  }
  // When every segment has been dropped or popped, the root itself is left.
  if (result.empty()) result.push_back('/');
  // The limit applies to the joined result, not to the input: 260 bytes pass and 261 fail, and a
  // longer input may pass if it shrinks enough.
  if (result.size() > kMaxCanonicalPath) return false;
  *canonical = std::move(result);
  return true;
}

// All four parts are built before the map is touched, so a failure at any step leaves an earlier
// entry for the same URL path in place.
bool AddStaticFile(StaticFileMap* map, const std::string& url_path, const std::string& file_path) {
  auto raw = std::make_shared<std::string>();
  if (!ReadFileToString(file_path, raw.get()) || raw->empty()) return false;
  auto gzip = std::make_shared<std::string>();
  if (GzipCompress(gzip.get(), raw->data(), raw->size(), kStaticGzipLevel) != 0) return false;
  auto raw_file = std::make_shared<CServedFile>();
  auto gzip_file = std::make_shared<CServedFile>();
  // The ".gz" name goes only to the memory file. The map gets no key for it, since one entry
  // carries both forms.
  if (!raw_file->OpenMemory(url_path, *raw) || !gzip_file->OpenMemory(url_path + ".gz", *gzip))
    return false;
  (*map)[url_path] =
      StaticFileEntry{std::move(raw), std::move(gzip), std::move(raw_file), std::move(gzip_file)};
  return true;
}

// Null on a miss. The pointer refers to the map's own node, so adding other paths keeps it valid,
// but adding the same path again overwrites what it points to.
const StaticFileEntry* FindStaticFile(const StaticFileMap& map, const std::string& url_path) {
  auto it = map.find(url_path);
  return it == map.end() ? nullptr : &it->second;
}

// Dispatch later opens uncached files relative to this handle instead of joining folder and path
// as text.
bool CHttpFileTransferDispatch::SetDocumentRoot(const std::string& folder) {
  return root_.Open(folder);
}

// False means that nothing was sent and the caller must answer. True means that the answer has
// been handed to the server, including the 404 case.
bool CHttpFileTransferDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                                         const std::string& path, const std::string* argument) {
  (void)argument;
  std::string canonical;
  // This comes before the cache lookup, so a path that climbs above the root is refused even if
  // the map held it as a key.
  if (!CanonicalizeUrlPath(path, &canonical)) return false;
  CHttpContext* context = CWebServer::GetContext(connection);
  // HEAD is refused here too, since only the exact text "GET" passes.
  if (context == nullptr || context->request().method() != "GET") return false;
  CHttpResponse& response = context->response();
  // Taken from the canonical form: "/a/b.html/." becomes "/a/b.html" and gives "text/html", while
  // the raw path ends in a dot and would give "text/plain".
  const char* type = GetMimeType(canonical);

  // The key is the raw path, so "/x/../a.css" misses an entry for "/a.css" and goes to the file on
  // disk. Without a cache the lookup is skipped.
  if (const StaticFileEntry* entry = cache_ ? FindStaticFile(*cache_, path) : nullptr) {
    const std::string* accept = context->request().GetHeader("Accept-Encoding");
    // Both words must be present: "gzip, deflate, br" gets the compressed form, "gzip" alone the
    // plain one.
    bool compressed =
        accept != nullptr && Contains(*accept, "gzip") && Contains(*accept, "deflate");
    // The type describes the unpacked content in both forms; Content-Encoding tells the client to
    // unpack it first.
    response.AddHeader("Content-Type", type);
    if (compressed) response.AddHeader("Content-Encoding", "gzip");
    // Sent with the plain form as well, so that a shared HTTP cache keeps the two forms apart
    // whichever it stored first.
    response.AddHeader("Vary", "Accept-Encoding");
    response.AddHeader("X-Content-Type-Options", "nosniff");
    const std::shared_ptr<const CServedFile>& file =
        compressed ? entry->gzip_file : entry->raw_file;
    // The size of the form actually sent, so for a gzip answer it is the compressed size.
    response.AddHeader("Content-Length", std::to_string(file->size()));
    response.SetSharedFile(file);
    server->SendResponse(connection);
    return true;
  }

  CServedFile file;
  // The canonical path "/" has no file name and is answered 404 without an open. Otherwise the
  // leading slash is cut to make the name relative to the root: "/css/a.css" becomes "css/a.css".
  // Every kind of open failure gives the same 404.
  if (canonical.size() < 2 || file.OpenBeneath(root_, canonical.substr(1)) != CServedFile::kOk) {
    server->SendStatus(connection, 404);
    return true;
  }
  // The open file is moved into the call, so `file` must not be used afterwards.
  server->SendOpenFile(connection, std::move(file), type);
  return true;
}

}  // namespace vorn
