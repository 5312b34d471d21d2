/*
 * Runs one request through a protocol object. process(request, content) stores the request and
 * content, works out the action code and reads as many body values as parse_header() asks for into
 * objects_. If every value arrived, it calls the action's decoder, which a derived layer
 * overrides. Decoders walk objects_ in order through checkType and current_, and each either sets
 * result_ with setResult_ or adds reasons to error_. If no result_ is set at the end, error_
 * becomes a complete error reply, so process returns a content over a whole reply either way. The
 * macro at the end defines all twenty default decoders and operations.
 */
#include "api/cplusplus/zrdap/szrdapbase.h"

#include <cerrno>

#include "api/cplusplus/zrdap/zrdapaction.h"
#include "api/cplusplus/zrdap/zrdapnumber.h"
#include "api/cplusplus/zrdap/zrdapresponse.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/zrdap/szrdapbase";
const char kTopic[] = "SZRDAP";

// Ends the program through zr_assert_fail with the operation's name in the message. It is
// noreturn, so the default operations below need no return statement.
[[noreturn]] void noUpperProtocol(const char* operation) {
  const RString text = RString("SZRDAPBase::") + operation + "(): no upper protocol handles this!";
  zr_assert_fail(text.chars(), kPath, __LINE__);
}

}  // namespace

constexpr int32_t SZRDAPBase::highest_version_;
constexpr int32_t SZRDAPBase::kBodyChunk;

// buffer_ is the single kBodyChunk-byte buffer that the body loop reuses for every read. The
// destructor frees it with delete[], and the header deletes copying so that only one object owns
// it.
SZRDAPBase::SZRDAPBase() : action_(0), current_(0), buffer_(new char[kBodyChunk]) {}

SZRDAPBase::~SZRDAPBase() { delete[] buffer_; }

SZRDAPBasePtr SZRDAPBase::protocol(const SZRDAProtocolUserPtr& user, int32_t version) {
  ZR_VERBOSE(kTopic,
             "SZRDAPBase::protocol(" << version << "): highest_version_=" << highest_version_);
  ZR_ASSERT(user.ok(), "SZRDAPBase::protocol(): no protuser set!", kPath);
  // Whatever the user makes is returned as is, nil included. The assertion above covers only a nil
  // user.
  return user->protocol(version);
}

Reason SZRDAPBase::baseReason(int32_t code) { return make_zrdap_reason(kZrdapBaseSource, code); }

RString SZRDAPBase::replyHead(int32_t version, int32_t length, int32_t reasons) {
  ZRDAPResponse response(version);
  response.setContentLength(length);
  // On success the reason count field is left out entirely.
  if (reasons != 0) response.setReasonCount(reasons);
  return response.wireText();
}

ContentImplPtr SZRDAPBase::errorReply(int32_t version, const ErrorPrivate& error) {
  ZR_ASSERT(error.error(), "SZRDAPBase::errorReply(): no error to report", kPath);
  const int32_t n = error.reasons().count();
  ZR_VERBOSE(kTopic, "SZRDAPBase::make_error_header_(): " << n << " reasons");
  // The body is built before the head because the head's content length must be the body's exact
  // byte length. For example, 2 reasons in a 57-byte Error value give a head with length 57 and
  // reason count 2.
  const RString body = ZRDAPObjectField(toApiError(error)).all();
  RString reply = replyHead(version, body.length(), n);
  reply += body;
  return ContentImplPtr(new ContentImpl_RString(reply));
}

ContentPrivate SZRDAPBase::process(const ZRDAPRequestPtr& request, const ContentPrivate& content) {
  ZR_VERBOSE(kTopic, "SZRDAPBase::process(): action=" << request->uri()
                                                      << ", content length=" << content.length());
  request_ = request;
  content_.emplace(content);
  // The request, content and action code are kept for the decoders. current_ restarts at 0 so that
  // checkType begins at the first value read.
  action_ = ZRDAPAction::action(request_->uri());
  current_ = 0;
  // Decoding runs only when every expected value was read. Otherwise error_ already holds reason 4
  // or the content's own reasons, and the error reply is built below.
  if (process()) dispatch();
  if (result_.ok()) {
    ZR_VERBOSE(kTopic,
               "SZRDAPBase::process(): returning Content with length " << result_->length());
  } else {
    ZR_ASSERT(error_.error(), "SZRDAPBase::process(): I got neither a valid Content nor an error!",
              kPath);
    // A decoder that only added reasons leaves result_ unset, and this turns error_ into the whole
    // reply.
    make_error_header_();
    ZR_ASSERT(result_.ok(), "SZRDAPBase::process(): no valid Content after make_error_header_()",
              kPath);
    ZR_VERBOSE(kTopic,
               "SZRDAPBase::process(): returning (Error)Content with length " << result_->length());
  }
  return ContentPrivate(result_, nullptr);
}

void SZRDAPBase::dispatch() {
  ZR_VERBOSE(kTopic, "SZRDAPBase::dispatch(): " << request_->uri());
  switch (action_) {
    case 1:
      return prepare_identify();
    case 2:
      return prepare_bind();
    case 3:
      return prepare_search();
    case 4:
      return prepare_getUsers();
    case 5:
      return prepare_getGroups();
    case 6:
      return prepare_navigate();
    case 7:
      return prepare_getUser();
    case 8:
      return prepare_getGroup();
    case 9:
      return prepare_userInGroups();
    case 10:
      return prepare_getGroupsOfUser();
    case 11:
      return prepare_addUser();
    case 12:
      return prepare_addGroup();
    case 13:
      return prepare_changeUser();
    case 14:
      return prepare_changeGroup();
    case 15:
      return prepare_deleteUser();
    case 16:
      return prepare_deleteGroup();
    case 17:
      return prepare_addUserToGroup();
    case 18:
      return prepare_addGroupToGroup();
    case 19:
      return prepare_removeUserFromGroup();
    case 20:
      return prepare_removeGroupFromGroup();
    default:
      // Any code outside 1 to 20 gets reason 2 quoting the request's uri. No decoder runs, and
      // process builds the error reply.
      add_reason_(2, request_->uri());
  }
}

bool SZRDAPBase::process() {
  // When parse_header returns -1, the loop reads nothing, nothing is put back and process returns
  // true, so dispatch still runs.
  const int32_t n = parse_header();
  int32_t have = 0;
  int32_t at = 0;
  for (int32_t k = 0; k < n; ++k) {
    ZR_VERBOSE(kTopic, "SZRDAPBase::process(): reading " << k + 1 << ". object");
    ZRDAPObject value;
    // A value is fed bytes until it reports itself complete, and add returns how many it took. One
    // chunk can therefore end one value and begin the next: if the first value takes 1000 bytes of
    // a 4096-byte chunk, at becomes 1000 and the second value starts there.
    while (!value.isComplete()) {
      if (at >= have) {
        // errno is cleared so that reason 4's y shows only this read's error number, which is 0
        // for a plain end of body.
        errno = 0;
        const int32_t got = content_->read(buffer_, kBodyChunk);
        if (got < 1) {
          const int err = errno;
          ZR_VERBOSE(kTopic,
                     "SZRDAPBase::process(): error or EOF while reading object; read "
                     "returned "
                         << got << ", errno=" << err);
          // A content that failed gives its own reasons. A plain end of body, or a failure the
          // content did not record, becomes reason 4 with the read's result and errno.
          if (content_->error().error()) {
            error_.add_error(content_->error());
          } else {
            add_reason_(4, got, err);
          }
          return false;
        }
        have = got;
        at = 0;
      }
      at += value.add(buffer_ + at, have - at);
    }
    objects_.append(value);
  }
  // Bytes after the last value are not part of these values, so they are returned to the content
  // rather than dropped.
  if (at < have) {
    ZR_VERBOSE(kTopic, "SZRDAPBase::process(): putback " << have - at << " bytes");
    content_->putback(buffer_ + at, have - at);
  }
  return true;
}

const char* SZRDAPBase::typeName_(int32_t type) {
  switch (type) {
    case kString:
      return "String";
    case kStringArray:
      return "StringArray";
    case kObject:
      return "Object";
    case kInteger:
      return "Integer";
    default:
      break;
  }
  const RString text = "SZRDAPBase::checkType(" + zrdap_number_text(type) + "): unknown type";
  zr_assert_fail(text.chars(), kPath, __LINE__);
}

bool SZRDAPBase::checkType(int32_t type) {
  // Reading past the values that were read is a programming error, not a request error, so it
  // asserts.
  if (current_ >= objects_.count()) {
    const RString text = "SZRDAPBase::checkType(" + zrdap_number_text(type) +
                         "): cannot use objects_[" + zrdap_number_text(current_) + "] (only " +
                         zrdap_number_text(objects_.count()) + "); call was " + request_->uri();
    zr_assert_fail(text.chars(), kPath, __LINE__);
  }
  const ZRDAPObject& value = objects_[current_];
  ZR_VERBOSE(kTopic, "SZRDAPBase::checkType(): actual=" << current_ << ", wanted type=" << type
                                                        << ", got @" << value.type() << "@");
  const char* wanted = typeName_(type);
  // current_ advances even when the check fails, so each call consumes exactly one value.
  ++current_;
  // A value whose type line was not its first line is of no usable kind.
  if (value.isOk() && value.type() == wanted) return true;
  ZR_VERBOSE(kTopic, "SZRDAPBase::checkType(): expected=" << wanted << ", was=" << value.type());
  // The quote carries the needed type name and the file field carries the type the value actually
  // had.
  add_reason_(5, wanted, value.type());
  return false;
}

RString SZRDAPBase::make_header(int32_t length, int32_t reasons) {
  ZR_VERBOSE(kTopic, "SZRDAPBase::make_header()");
  return replyHead(version(), length, reasons);
}

// The derived class's version() is used, so the error reply carries the version actually spoken.
void SZRDAPBase::make_error_header_() { result_ = errorReply(version(), error_); }

void SZRDAPBase::setResult_(const RString& reply) { result_ = new ContentImpl_RString(reply); }

// The three overloads differ only in which Reason fields carry detail. Each takes its source from
// the virtual reasonSource(), replacing the one that baseReason set.
void SZRDAPBase::add_reason_(int32_t code, const RString& quote) {
  Reason r = baseReason(code);
  r.source = reasonSource();
  r.quote = quote;
  error_.add(r);
}

void SZRDAPBase::add_reason_(int32_t code, const RString& quote, const RString& file) {
  Reason r = baseReason(code);
  r.source = reasonSource();
  r.quote = quote;
  r.file = file;
  error_.add(r);
}

void SZRDAPBase::add_reason_(int32_t code, int32_t x, int32_t y) {
  Reason r = baseReason(code);
  r.source = reasonSource();
  r.xpos = x;
  r.ypos = y;
  error_.add(r);
}

// The defaults: the action is not offered by this version.
#define ZR_SZRDAP_DEFAULT(name)                                \
  void SZRDAPBase::prepare_##name() { add_reason_(1, #name); } \
  ZRDAP_##name##_Out SZRDAPBase::name(const ZRDAP_##name##_In&) { noUpperProtocol(#name); }
// Each line defines a decoder that raises reason 1 quoting the name, and an operation that
// asserts. Version 1 overrides eighteen of the decoders, so changeUser and changeGroup keep these
// defaults.
ZR_SZRDAP_DEFAULT(identify)
ZR_SZRDAP_DEFAULT(bind)
ZR_SZRDAP_DEFAULT(search)
ZR_SZRDAP_DEFAULT(getUsers)
ZR_SZRDAP_DEFAULT(getGroups)
ZR_SZRDAP_DEFAULT(navigate)
ZR_SZRDAP_DEFAULT(getUser)
ZR_SZRDAP_DEFAULT(getGroup)
ZR_SZRDAP_DEFAULT(userInGroups)
ZR_SZRDAP_DEFAULT(getGroupsOfUser)
ZR_SZRDAP_DEFAULT(addUser)
ZR_SZRDAP_DEFAULT(addGroup)
ZR_SZRDAP_DEFAULT(changeUser)
ZR_SZRDAP_DEFAULT(changeGroup)
ZR_SZRDAP_DEFAULT(deleteUser)
ZR_SZRDAP_DEFAULT(deleteGroup)
ZR_SZRDAP_DEFAULT(addUserToGroup)
ZR_SZRDAP_DEFAULT(addGroupToGroup)
ZR_SZRDAP_DEFAULT(removeUserFromGroup)
ZR_SZRDAP_DEFAULT(removeGroupFromGroup)
#undef ZR_SZRDAP_DEFAULT
