// Picture uploads over HTTP against the real server: what is recognised as
// a picture, which part of a multipart body is looked at, the exact answer
// and how a stored picture is served back.

#include "server/portal/upload_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/store/resource_store.h"
#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

const std::string kPng =
    std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR-png-body", 18);
const std::string kJpeg =
    std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-body" + std::string("\xFF\xD9", 2);
const std::string kGif89 = "GIF89a-gif-body";

TEST(DetectImageTypeTest, RecognisesByContentsOnly) {
  struct Case {
    std::string data;
    int32_t kind;
  };
  const std::vector<Case> cases = {
      {kPng, kImagePng},
      {kJpeg, kImageJpeg},
      {kGif89, kImageGif},
      {"GIF87a-gif-body", kImageGif},
      {"GIF88a-gif-body", 0},  // neither 87a nor 89a
      {"GIF89b-gif-body", 0},
      {kJpeg.substr(0, kJpeg.size() - 1), 0},    // a truncated JPEG
      {std::string("\x89PNG\r\n\x1a\n", 8), 0},  // a bare signature: 8 bytes
      {std::string("\xFF\xD8\xFF\xD9", 4), 0},   // 8 bytes or less
      {"<script>alert(1)</script>", 0},
      {"GIF89a<svg onload=alert(1)>", kImageGif},  // stored, but served as image/gif with nosniff
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectImageType(c.data.data(), c.data.size()), c.kind) << c.data;
}

class UploadTest : public PortalTest {
 protected:
  struct Part {
    std::string type;
    std::string data;
  };
  RawReply Upload(const std::string& session, const std::vector<Part>& parts,
                  const std::string& url = "/upload/image/",
                  const std::string& extra_headers = "") {
    std::string body;
    for (size_t i = 0; i < parts.size(); ++i) {
      body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
              "\"; filename=\"a\"\r\n";
      if (!parts[i].type.empty()) body += "Content-Type: " + parts[i].type + "\r\n";
      body += "\r\n" + parts[i].data + "\r\n";
    }
    body += "--BOUNDARY--\r\n";
    std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return Send("POST " + url + " HTTP/1.0\r\n" + cookie + extra_headers +
                "Content-Type: multipart/form-data; boundary=BOUNDARY\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The id in an accepted answer, 0 otherwise.
  static int IdOf(const RawReply& reply) {
    const std::string prefix = "<div id='image'>/upload/image/";
    std::string body = reply.Body();
    if (body.compare(0, prefix.size(), prefix) != 0) return 0;
    return std::atoi(body.c_str() + prefix.size());
  }
};

TEST_F(UploadTest, StoresEachKindAndServesItBackToAnybody) {
  struct Case {
    std::string data;
    const char* type;
  };
  const std::vector<Case> cases = {
      {kPng, "image/png"}, {kJpeg, "image/jpeg"}, {kGif89, "image/gif"}};
  for (const Case& c : cases) {
    // The claimed type does not matter beyond its "image/" start.
    RawReply reply = Upload(admin_, {{"image/png", c.data}});
    ASSERT_EQ(reply.StatusLine(), kOk) << reply.bytes;
    int id = IdOf(reply);
    ASSERT_NE(id, 0) << reply.Body();
    EXPECT_EQ(reply.Body(), "<div id='image'>/upload/image/" + std::to_string(id) + "</div>");
    // Said, so that no browser guesses what it is.
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    RawReply get = Call("", "/upload/image/" + std::to_string(id));  // no session needed
    EXPECT_EQ(get.StatusLine(), kOk);
    EXPECT_EQ(get.Header("Content-Type"), c.type);
    EXPECT_EQ(get.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(get.Body(), c.data);
    // Anything after the digits is ignored.
    EXPECT_EQ(Call("", "/upload/image/" + std::to_string(id) + ".png?x=1").Body(), c.data);
    // Showing a picture changes nothing, so another site may embed it.
    EXPECT_EQ(
        Call("", "/upload/image/" + std::to_string(id), "Sec-Fetch-Site: cross-site\r\n").Body(),
        c.data);
  }
}

// A picture's address is read from the core's one reading of the target:
// "image" and one segment that starts with the id. A segment more is
// another address, an escaped "/" no cut, and a new picture is posted to
// "image/" with nothing behind it.
TEST_F(UploadTest, APictureIsNamedByTheSegmentBehindImage) {
  const int id = IdOf(Upload(admin_, {{"image/png", kPng}}));
  ASSERT_NE(id, 0);
  const std::string at = "/upload/image/" + std::to_string(id);
  struct Case {
    std::string url;
    const char* status;
  };
  const std::vector<Case> cases = {
      {at, kOk},
      {at + "?x=1/2", kOk},
      {at + "%2Fx", kOk},
      {at + "/x", kBad},
      {at + "/", kBad},
      {"/upload/image//" + std::to_string(id), kBad},
      {"/upload//image/" + std::to_string(id), kBad},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("", c.url).StatusLine(), c.status) << c.url;
  EXPECT_EQ(Upload(admin_, {{"image/png", kPng}}, "/upload/image/?x=1").StatusLine(), kBad);
  EXPECT_EQ(Upload(admin_, {{"image/png", kPng}}, "/upload/image/x/").StatusLine(), kBad);
}

TEST_F(UploadTest, RefusalsAnswer400) {
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::string url;
    bool with_session;
  };
  const std::vector<Case> cases = {
      {"no session", {{"image/png", kPng}}, "/upload/image/", false},
      {"other rest", {{"image/png", kPng}}, "/upload/img/", true},
      {"rest with more", {{"image/png", kPng}}, "/upload/image/x", true},
      {"nothing after prefix", {{"image/png", kPng}}, "/upload/", true},
      {"no picture part", {{"text/plain", kPng}}, "/upload/image/", true},
      {"capital type", {{"Image/png", kPng}}, "/upload/image/", true},
      {"not a picture", {{"image/png", "<html><script>alert(1)</script>"}}, "/upload/image/", true},
      {"first picture part counts",
       {{"image/png", "not a picture"}, {"image/png", kPng}},
       "/upload/image/",
       true},
      {"truncated jpeg",
       {{"image/jpeg", kJpeg.substr(0, kJpeg.size() - 2)}},
       "/upload/image/",
       true},
      {"gif8 8a", {{"image/gif", "GIF88a-gif-body"}}, "/upload/image/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Upload(c.with_session ? admin_ : "", c.parts, c.url).StatusLine(), kBad) << c.what;
  }
  // A later valid part after a text part is taken.
  EXPECT_NE(IdOf(Upload(admin_, {{"text/plain", "x"}, {"image/gif", kGif89}})), 0);
  // An empty body, GET of unknown ids, other methods.
  EXPECT_EQ(Send("POST /upload/image/ HTTP/1.0\r\nCookie: SESSIONID=" + admin_ +
                 "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 0\r\n\r\n")
                .StatusLine(),
            kBad);
  for (const char* url : {"/upload/image/999", "/upload/image/0", "/upload/image/",
                          "/upload/image/abc", "/upload/x/1"}) {
    EXPECT_EQ(Call(admin_, url).StatusLine(), kBad) << url;
  }
  EXPECT_EQ(Send("DELETE /upload/image/1 HTTP/1.0\r\n\r\n").StatusLine(), kBad);
  // A cross-site upload is refused.
  EXPECT_EQ(
      Upload(admin_, {{"image/png", kPng}}, "/upload/image/", "Origin: http://evil.example\r\n")
          .StatusLine(),
      kBad);
}

TEST_F(UploadTest, UnattachedPicturesGoWithTheSession) {
  int id = IdOf(Upload(admin_, {{"image/png", kPng}}));
  ASSERT_NE(id, 0);
  std::string url = "/upload/image/" + std::to_string(id);
  EXPECT_EQ(Call("", url).StatusLine(), kOk);
  EXPECT_EQ(Admin("/logout?x=1").StatusLine(), kOk);
  EXPECT_EQ(Call("", url).StatusLine(), kBad);
}

}  // namespace
}  // namespace vorn::test
