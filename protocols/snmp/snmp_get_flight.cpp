// The GETs in flight together: one small state machine per GET over one
// flight of exchanges.
#include "protocols/snmp/snmp_get_flight.h"

#include <memory>
#include <unordered_map>

#include "protocols/snmp/snmp_flight.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_transport.h"
#include "protocols/snmp/snmp_v3.h"

namespace {

constexpr int kGetReplyBytes = 4096;  // the v2c GET's longest answer, as alone

// Where one SNMPv3 GET stands.
struct V3Get {
  snmp_v3_keyed_engine_t target;
  bool kept = false;          // the engine was a kept one
  bool rediscovered = false;  // the kept one failed and was discovered again
  bool discovering = false;   // the exchange out is a discovery
  bool resent = false;        // the exchange out is the resend after a Report
  SnmpV3Attempt attempt;
  SnmpV3Answer answer;
};

struct GetState {
  std::vector<SnmpPeerAddress> peers;
  // Whose peers are asked: this GET's, or those of the GET before it when
  // that one asked the same host and port (a device's GETs come in a row),
  // which resolve alike at the same moment.
  size_t asked = 0;
  SnmpVarbindList v2cList;
  SnmpV2cAnswer v2c;
  std::unique_ptr<V3Get> v3;
};

bool SameUser(const SnmpUsmParams& a, const SnmpUsmParams& b) {
  return a.user == b.user && a.authProtocol == b.authProtocol && a.authPassphrase == b.authPassphrase &&
         a.privProtocol == b.privProtocol && a.privPassphrase == b.privPassphrase;
}

class CGetFlight {
 public:
  CGetFlight(std::vector<SnmpGetItem>* items, SnmpGetDoneFn done, void* context)
      : items_(*items),
        states_(items->size()),
        ended_(items->size(), 0),
        done_(done),
        context_(context),
        flight_(&CGetFlight::OnDone, this) {
    itemOf_.reserve(items->size());
    flight_.Reserve(items->size());
  }

  void Run() {
    for (size_t i = 0; i < items_.size(); ++i) Start(i);
    flight_.Run();
  }

 private:
  static void OnDone(void* owner, size_t exchange, const uint8_t* answer, int length, const SnmpFailureRecord& why) {
    auto* self = static_cast<CGetFlight*>(owner);
    const size_t item = self->itemOf_[exchange];
    // The GET's own record is the thread's while it is worked on.
    SnmpRestoreFailure(self->items_[item].failure);
    if (why.kind != SnmpFailureKind::kNone) SnmpNoteFailure(why.kind, why.detail);
    SnmpNoteDropped(why.unreadable, why.unauthentic);
    self->Answered(item, answer, length);
    if (!self->ended_[item]) self->items_[item].failure = SnmpLastFailure();
  }

  void Start(size_t i) {
    SnmpGetItem& item = items_[i];
    item.rc = item.user.user.empty() ? 1 : -1;
    item.reply.clear();
    item.failure = SnmpFailureRecord{};
    SnmpRestoreFailure(item.failure);
    GetState& s = states_[i];
    s.asked = i;
    if (i > 0 && !Peers(i - 1).empty() && items_[i - 1].port == item.port && items_[i - 1].host == item.host) {
      s.asked = states_[i - 1].asked;
    } else if (item.host.empty() || !SnmpResolvePeers(item.host, item.port, item.timeoutMs, &s.peers)) {
      End(i);
      return;
    }
    if (item.user.user.empty()) {
      SendV2c(i);
    } else {
      s.v3 = std::make_unique<V3Get>();
      V3Get& v = *s.v3;
      // GETs of one user to one target start from the same kept engine and
      // keys: looked up once for them all.
      const std::string target = item.host + ":" + std::to_string(item.port) + "\n" + item.user.user;
      auto same = started_.find(target);
      if (same != started_.end() && SameUser(items_[same->second].user, item.user) && states_[same->second].v3) {
        const V3Get& first = *states_[same->second].v3;
        v.kept = first.kept;
        if (v.kept) v.target = first.target;
      } else {
        v.kept = SnmpV3KeptEngine(item.host, item.port, item.user, &v.target);
        started_[target] = i;
      }
      if (v.kept) {
        SendRequest(i, false);
      } else {
        SendDiscovery(i);
      }
    }
    if (!ended_[i]) item.failure = SnmpLastFailure();
  }

  const std::vector<SnmpPeerAddress>& Peers(size_t i) const { return states_[states_[i].asked].peers; }

  void Add(size_t i, BerBytes message, bool v3, int32_t id, int capacity, SnmpReplyCheck check, void* context) {
    const SnmpGetItem& item = items_[i];
    const size_t x =
        flight_.Add(&Peers(i), std::move(message), v3, id, item.timeoutMs, 0, capacity, check, context);
    if (itemOf_.size() <= x) itemOf_.resize(x + 1);
    itemOf_[x] = i;
  }

  // The GET's request to its engine (the item and its state outlive it).
  snmp_v3_request_t Request(size_t i) {
    return snmp_v3_request_t{&items_[i].user, &states_[i].v3->target, kPduGet, &items_[i].oids};
  }

  void SendV2c(size_t i) {
    SnmpGetItem& item = items_[i];
    GetState& s = states_[i];
    const int32_t rid = SnmpNextRequestId(SnmpCounter::kGet);
    s.v2c = SnmpV2cAnswer{rid, &s.v2cList};
    BerBytes message;
    SnmpEncodeRequest(kPduGet, item.community.c_str(), rid, 0, 0, item.oids, &message);
    Add(i, std::move(message), false, rid, kGetReplyBytes, SnmpV2cCheckAnswer, &s.v2c);
  }

  void SendDiscovery(size_t i) {
    V3Get& v = *states_[i].v3;
    v.discovering = true;
    v.answer = SnmpV3Answer{};
    v.answer.msgId = SnmpNextRequestId(SnmpCounter::kV3);
    BerBytes message;
    SnmpV3BuildDiscoveryMessage(v.answer.msgId, &message);
    Add(i, std::move(message), true, v.answer.msgId, kSnmpRecvBufferSize, SnmpV3CheckAnswer, &v.answer);
  }

  void SendRequest(size_t i, bool resend) {
    V3Get& v = *states_[i].v3;
    v.discovering = false;
    v.resent = resend;
    BerBytes message;
    const snmp_v3_request_t request = Request(i);
    if (SnmpV3BuildAttempt(request, &v.attempt, &message) != 0) {
      RequestFailed(i, 1);
      return;
    }
    SnmpV3ExpectAnswer(&v.answer, request, v.attempt);
    Add(i, std::move(message), true, v.attempt.msgId, kSnmpRecvBufferSize, SnmpV3CheckAnswer, &v.answer);
  }

  void Answered(size_t i, const uint8_t* data, int length) {
    SnmpGetItem& item = items_[i];
    GetState& s = states_[i];
    if (!s.v3) {
      if (length > 0) {
        item.rc = 0;
        item.reply = std::move(s.v2cList);
      }
      End(i);
      return;
    }
    V3Get& v = *s.v3;
    if (v.discovering) {
      if (length <= 0 || SnmpV3TakeDiscovery(item.user, v.answer, &v.target) != 0) {
        End(i);
        return;
      }
      // A first discovery is kept at once; one after a kept engine failed
      // only once its request is answered.
      if (!v.rediscovered) SnmpV3KeepEngine(item.host, item.port, v.target.engine);
      SendRequest(i, false);
      return;
    }
    if (length <= 0) {
      RequestFailed(i, -2);
      return;
    }
    snmp_v3_ctx_t ctx;
    const int judged = SnmpV3JudgeAnswer(Request(i), v.attempt, v.resent, data, length, &v.answer, &ctx);
    if (judged == 1) {
      SendRequest(i, true);
      return;
    }
    if (judged < 0) {
      RequestFailed(i, -1);
      return;
    }
    SnmpV3KeepEngine(item.host, item.port, v.target.engine);
    item.rc = 0;
    item.reply = std::move(ctx.varbinds);
    End(i);
  }

  // A request against the engine failed (rc as SnmpV3Request's): a kept
  // engine that did not fail for want of an answer is discovered again and
  // the request sent once more; otherwise the GET fails.
  void RequestFailed(size_t i, int rc) {
    SnmpGetItem& item = items_[i];
    V3Get& v = *states_[i].v3;
    if (v.rediscovered) {
      End(i);
      return;
    }
    SnmpV3ForgetEngine(item.host, item.port);
    if (rc == -2 || !v.kept) {
      End(i);
      return;
    }
    v.kept = false;
    v.rediscovered = true;
    SendDiscovery(i);
  }

  void End(size_t i) {
    items_[i].failure = SnmpLastFailure();
    ended_[i] = 1;
    states_[i].v3.reset();
    if (done_) done_(context_, i);
  }

  std::vector<SnmpGetItem>& items_;
  std::vector<GetState> states_;
  std::vector<size_t> itemOf_;
  std::vector<uint8_t> ended_;
  std::unordered_map<std::string, size_t> started_;  // target and user name -> the first GET of them
  SnmpGetDoneFn done_;
  void* context_;
  CSnmpFlight flight_;
};

}  // namespace

void SnmpGetInFlight(std::vector<SnmpGetItem>* items, SnmpGetDoneFn done, void* context) {
  if (items == nullptr || items->empty()) return;
  const SnmpFailureRecord own = SnmpLastFailure();
  CGetFlight flight(items, done, context);
  flight.Run();
  SnmpRestoreFailure(own);
}
