// The status lines of an answer and of a refusal, for tests that read raw
// HTTP replies.

#ifndef VORN_TESTS_SUPPORT_HTTP_STATUS_LINES_H_
#define VORN_TESTS_SUPPORT_HTTP_STATUS_LINES_H_

namespace vorn::test {

inline constexpr const char* kOk = "HTTP/1.0 200 OK";
inline constexpr const char* kBad = "HTTP/1.0 400 Bad Request";

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_HTTP_STATUS_LINES_H_
