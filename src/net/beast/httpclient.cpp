/*
 * Carries out HTTP and HTTPS requests asynchronously, with a new connection for each hop.
 * HttpClient::performRequest() posts an HttpTransfer to the service's context, where start()
 * checks the request and hop() leads through resolving, connecting, the TLS handshake, sending and
 * reading; a redirect returns to hop() with a new URL. Pending operations hold a shared pointer to
 * the transfer, which keeps it alive until they complete. Errors, cancels and time-outs meet in
 * fail(), and every outcome ends in finish(), which calls the response callback at most once.
 */
#include "net/beast/httpclient.h"

#include <algorithm>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/beast/httpservice.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Folds ASCII letters only, independent of the locale; other bytes compare by their unsigned
// value. Neither of "Host" and "HOST" is less than the other, so an ordered container takes them
// for the same key.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
}

// Sets the flag before it reads the handler, while HttpTransfer::start() installs the handler
// before it tests the flag. Whichever side runs first, at least one of them notices the cancel.
void HttpRequest::requestCancel()
{
    cancel = true;
    std::function<void()> handler;
    {
        std::lock_guard lock(m_abortMutex);
        // Copied under the lock and called after its release, so a handler that leads to
        // setAbortHandler() cannot deadlock on this mutex.
        handler = m_abortHandler;
    }
    if (handler)
        handler();
}

void HttpRequest::setAbortHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_abortMutex);
    m_abortHandler = std::move(handler);
}

namespace {

std::mutex s_stepGateMutex;
HttpClient::StepGate s_stepGate;

// Returns a copy, so the gate runs without the lock held and may be replaced in the meantime.
HttpClient::StepGate stepGate()
{
    std::lock_guard lock(s_stepGateMutex);
    return s_stepGate;
}

} // namespace

// A response body read into a string that never holds more than the body limit. An announced
// length is reserved at once; a body of unknown length grows through halves of the limit, so
// that the last growth copies at most half of it: the transfer's memory stays within the limit
// plus a small constant, where a doubling string could reach twice the limit.
struct ResponseBody
{
    // The reader refers to this object instead of copying it, so the limit that startReading()
    // sets after creating the parser still takes effect.
    struct value_type
    {
        std::string text;
        uint64_t limit{ HttpRequest::MAX_BODY_SIZE };
    };

    class reader
    {
    public:
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : m_body(body)
        {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& error)
        {
            error = {};
            // A length above the limit reserves nothing: it is only what the peer announces, and
            // the parser refuses such a body by its own limit.
            if (length && *length <= m_body.limit)
                m_body.text.reserve(static_cast<size_t>(*length));
        }

        template<class ConstBufferSequence>
        size_t put(const ConstBufferSequence& buffers, beast::error_code& error)
        {
            error = {};
            std::string& text = m_body.text;
            // Summed over the whole buffer sequence, so that at most one reallocation serves all
            // its pieces.
            const size_t incoming = beast::buffer_bytes(buffers);
            // The parser's own limit ends the body before it passes the limit.
            if (text.size() + incoming > text.capacity())
                text.reserve(HttpClient::growBodyCapacity(text.size() + incoming, m_body.limit));
            for (const auto buffer : beast::buffers_range_ref(buffers))
                text.append(static_cast<const char*>(buffer.data()), buffer.size());
            return incoming;
        }

        void finish(beast::error_code& error) { error = {}; }

    private:
        value_type& m_body;
    };
};

// One request with its redirects, hop by hop: resolve, connect, TLS handshake, write,
// read. Runs on the client's thread only. Once finished (completed, failed or aborted), the
// completions still to come start nothing.
class HttpTransfer : public HttpAbortable, public std::enable_shared_from_this<HttpTransfer>
{
public:
    // Verb, headers and body are copied because redirects change them, and the caller's request
    // must stay as it was. The initializers read m_request, not the moved-from parameter, so
    // m_request has to be declared before those members.
    HttpTransfer(HttpService& service, HttpRequestPtr request, HttpClient::ResponseCallback onResponse)
        : m_service(service)
        , m_request(std::move(request))
        , m_onResponse(std::move(onResponse))
        , m_resolver(service.context())
        , m_timer(service.context())
        , m_verb(http::string_to_verb(m_request->verb))
        , m_headers(m_request->extraHeaders)
        , m_body(m_request->body)
    {}

    // Must run on the service's context and on an object owned by a shared_ptr, since it calls
    // shared_from_this(). Failures found here reach the caller through the response callback like
    // any later one.
    void start(const std::weak_ptr<HttpService>& service)
    {
        m_owner = service;
        m_service.track(shared_from_this());
        // The handler holds weak pointers only: the transfer owns the request, so a strong one
        // would form a cycle. It posts the abort instead of calling it, because requestCancel()
        // may run on another thread while the transfer's state belongs to the context's thread.
        m_request->setAbortHandler([service, weak = weak_from_this()] {
            if (const auto owner = service.lock())
                net::post(owner->context(), [weak] {
                    if (const auto self = weak.lock())
                        self->abort();
                });
        });
        // Catches a cancel made before the handler was installed, which nobody would have passed
        // on.
        if (m_request->cancel)
            return fail(HttpErrorCode::Cancelled, "canceled");
        if (m_verb == http::verb::unknown)
            return fail(HttpErrorCode::InvalidUrl, fmt::format("unknown request method '{}'", m_request->verb));
        // Checked once for all hops, as redirects only remove headers and never add any.
        for (const auto& [name, value] : m_headers)
            if (httpdetail::isUnsafeHeader(name, value))
                return fail(HttpErrorCode::InvalidHeader, fmt::format("invalid header '{}'", name));
        const auto url = Url::parse(m_request->url);
        if (!url || url->scheme.starts_with("ws"))
            return fail(HttpErrorCode::InvalidUrl, fmt::format("invalid URL '{}'", m_request->url));
        m_url = *url;
        hop();
    }

    // Reports the cancel at once, whatever step the transfer waits in: a resolution, for one,
    // cannot be interrupted and may take long to come back.
    void abort() override
    {
        m_aborted = true;
        fail(HttpErrorCode::Cancelled, "canceled");
    }

private:
    // Starts a hop from a clean state: the old connection is closed before its stream is
    // destroyed, and none is reused, even for the same host. The timer armed here covers
    // resolving, connecting and the TLS handshake together; sendRequest() arms the next one.
    void hop()
    {
        closeStreams();
        m_plain.reset();
        m_secure.reset();
        if (m_url.isSecure())
            m_secure.emplace(m_service.context(), m_service.tls());
        else
            m_plain.emplace(m_service.context());
        m_phase = Phase::Connecting;
        armTimer(m_request->connectTimeout);
        m_resolver.async_resolve(m_url.host, std::to_string(m_url.port),
                                 [self = shared_from_this()](const beast::error_code& error, const tcp::resolver::results_type& results) {
                                     self->throughGate(HttpClient::Step::Resolve, [self, error, results] { self->onResolve(error, results); });
                                 });
    }

    // Runs the step's continuation at once, or through the tests' gate on the client's thread.
    void throughGate(HttpClient::Step step, std::function<void()> next)
    {
        const auto gate = stepGate();
        if (!gate)
            return next();
        // The continuation refers to the service weakly, so a gate that releases it after the
        // service is gone drops the step. Otherwise it is posted, whatever thread the gate calls
        // it from.
        gate(step, m_url.host, [owner = m_owner, next = std::move(next)] {
            if (const auto service = owner.lock())
                net::post(service->context(), next);
        });
    }

    void onResolve(const beast::error_code& error, const tcp::resolver::results_type& results)
    {
        // A cancel or time-out may have finished the transfer while the lookup was running; going
        // on would connect a stream that is already closed.
        if (m_finished)
            return;
        if (error)
            return fail(HttpErrorCode::Resolve, httpdetail::describeStep("cannot resolve", m_url, error));
        // Tries the resolved endpoints in turn, so an error means that none of them accepted the
        // connection.
        lowestLayer().async_connect(results, [self = shared_from_this()](const beast::error_code& error, const tcp::endpoint&) {
            self->throughGate(HttpClient::Step::Connect, [self, error] { self->onConnect(error); });
        });
    }

    void onConnect(const beast::error_code& error)
    {
        if (m_finished)
            return;
        if (error)
            return fail(HttpErrorCode::Connect, httpdetail::describeStep("cannot connect to", m_url, error));
        if (!m_secure)
            return sendRequest();
        // Has to come before the handshake, which uses the settings made here.
        if (const auto tlsError = httpdetail::prepareTls(*m_secure, m_url))
            return fail(HttpErrorCode::Tls, httpdetail::describeStep("TLS setup for", m_url, tlsError));
        m_secure->async_handshake(net::ssl::stream_base::client, [self = shared_from_this()](const beast::error_code& error) {
            if (self->m_finished)
                return;
            if (error)
                return self->fail(HttpErrorCode::Tls, httpdetail::describeStep("TLS handshake with", self->m_url, error));
            self->sendRequest();
        });
    }

    // Builds the message anew for each hop, so no field or body of the previous hop remains. The
    // message is a member because the asynchronous write reads from it until onWrite runs.
    void sendRequest()
    {
        m_phase = Phase::Transferring;
        armTimer(m_request->transferTimeout);
        m_message = {};
        m_message.method(m_verb);
        m_message.target(m_url.target);
        m_message.version(11);
        m_message.set(http::field::host, m_url.hostHeader());
        for (const auto& [name, value] : m_headers)
            m_message.set(name, value);
        // POST and PUT go through prepare_payload() even with an empty body, which gives them
        // Content-Length: 0. Other requests without a body carry no length field.
        if (!m_body.empty() || m_verb == http::verb::post || m_verb == http::verb::put) {
            m_message.body() = m_body;
            m_message.prepare_payload();
        }
        const auto onWrite = [self = shared_from_this()](const beast::error_code& error, size_t) {
            if (self->m_finished)
                return;
            if (error)
                return self->fail(HttpErrorCode::Send, httpdetail::describeStep("cannot send the request to", self->m_url, error));
            self->startReading();
        };
        if (m_secure)
            http::async_write(*m_secure, m_message, onWrite);
        else
            http::async_write(*m_plain, m_message, onWrite);
    }

    // A parser reads a single message, so each hop gets a new one, and its limits must be set
    // before the first read. Clearing the buffer discards bytes left over from the previous
    // connection.
    void startReading()
    {
        m_parser.emplace();
        m_parser->body_limit(m_request->maxBodySize);
        m_parser->get().body().limit = m_request->maxBodySize;
        m_parser->header_limit(HEADER_LIMIT);
        m_buffer.clear();
        readSome();
    }

    // Reads one piece at a time rather than the whole message, so that onRead() can report
    // progress and stop the transfer between pieces.
    void readSome()
    {
        const auto onRead = [self = shared_from_this()](const beast::error_code& error, size_t) { self->onRead(error); };
        if (m_secure)
            http::async_read_some(*m_secure, m_buffer, *m_parser, onRead);
        else
            http::async_read_some(*m_plain, m_buffer, *m_parser, onRead);
    }

    void onRead(beast::error_code error)
    {
        if (m_finished)
            return;
        // A TLS peer that closes without close_notify ends a body delimited by the close.
        if (error == net::ssl::error::stream_truncated && m_parser->is_header_done() && m_parser->need_eof()) {
            error = {};
            m_parser->put_eof(error);
        }
        if (error == http::error::buffer_overflow)
            return fail(HttpErrorCode::Receive, fmt::format("the response of {}:{} has a line longer than {} bytes", m_url.host, m_url.port,
                                                            READ_BUFFER_LIMIT));
        if (error == http::error::body_limit)
            return fail(HttpErrorCode::BodyTooLarge, fmt::format("the response of {}:{} is larger than {} bytes", m_url.host, m_url.port,
                                                                 m_request->maxBodySize));
        if (error)
            return fail(HttpErrorCode::Receive, httpdetail::describeStep("cannot read the response of", m_url, error));

        // Bodies of redirects about to be followed are not reported. An unknown length is given as
        // 0: with 1200 bytes read the callback gets (1200, 5000) if 5000 were announced, and
        // (1200, 0) if none were. Returning false cancels the transfer.
        if (m_parser->is_header_done() && !isFollowedRedirect() && m_request->onProgressCallback) {
            const auto length = m_parser->content_length();
            const int64_t total = length ? static_cast<int64_t>(*length) : 0;
            if (!m_request->onProgressCallback(static_cast<int64_t>(m_parser->get().body().text.size()), total))
                return fail(HttpErrorCode::Cancelled, "canceled");
        }
        // Comes before the redirect test, so the body of a redirect is read to its end, within the
        // body limit, before the next hop starts.
        if (!m_parser->is_done())
            return readSome();
        if (isFollowedRedirect())
            return redirect();

        auto response = std::make_shared<HttpResponse>();
        response->statusCode = static_cast<int>(m_parser->get().result_int());
        response->body = std::move(m_parser->get().body().text);
        finish(response);
    }

    // Must be asked only once the header is complete. A redirect status without a Location field
    // counts as an ordinary response and is delivered to the caller.
    bool isFollowedRedirect() const
    {
        if (!m_request->followRedirects)
            return false;
        switch (m_parser->get().result()) {
            case http::status::moved_permanently:
            case http::status::found:
            case http::status::see_other:
            case http::status::temporary_redirect:
            case http::status::permanent_redirect:
                return m_parser->get().count(http::field::location) > 0;
            default:
                return false;
        }
    }

    void redirect()
    {
        // With maxRedirects 2, the first two redirects see 0 and 1 and are followed, and the third
        // sees 2 and fails. A maximum of 0 refuses the first one.
        if (m_redirects >= m_request->maxRedirects)
            return fail(HttpErrorCode::TooManyRedirects, fmt::format("more than {} redirects", m_request->maxRedirects));
        const std::string location(m_parser->get()[http::field::location]);
        // Resolved against the URL of the current hop, so a relative location works after earlier
        // redirects too.
        const auto next = m_url.resolve(location);
        if (!next || next->scheme.starts_with("ws"))
            return fail(HttpErrorCode::InvalidUrl, fmt::format("invalid redirect location '{}'", location));
        if (m_url.isSecure() && !next->isSecure())
            return fail(HttpErrorCode::RedirectRefused, fmt::format("refused redirect from https to '{}'", next->toString()));

        // A 303 turns every verb but HEAD into GET, while 301 and 302 do so for POST only: a PUT
        // answered by 302 is sent again as PUT with its body. 307 and 308 keep verb and body. The
        // headers that describe the body go with it.
        const auto status = m_parser->get().result();
        if (status == http::status::see_other ? m_verb != http::verb::head
                                              : (status == http::status::moved_permanently || status == http::status::found) &&
                                                    m_verb == http::verb::post) {
            m_verb = http::verb::get;
            m_body.clear();
            m_headers.erase("Content-Type");
            m_headers.erase("Content-Length");
        }
        // Keeps credentials from reaching another origin. They are erased from the transfer's own
        // headers, so they stay away even if a later hop returns to the first origin. The
        // comparison needs the old m_url and must come before the assignment below.
        if (!next->sameOrigin(m_url)) {
            for (const char* name : { "Authorization", "Proxy-Authorization", "Cookie" })
                m_headers.erase(name);
        }
        ++m_redirects;
        m_url = *next;
        hop();
    }

    // A time-out is reported when it expires, as a cancel is, not when the step it ends comes back.
    void armTimer(int seconds)
    {
        m_timer.arm(seconds, [self = shared_from_this()] {
            // Set before fail(), which chooses the time-out code by this flag and builds the
            // message itself; hence the empty one here.
            self->m_timedOut = true;
            self->fail(HttpErrorCode::Timeout, {});
        });
    }

    // One of the two streams must exist, which holds from the first hop() on. closeStreams() tests
    // for it, as fail() can run before any hop.
    beast::tcp_stream& lowestLayer() { return m_secure ? beast::get_lowest_layer(*m_secure) : *m_plain; }

    // Closing ends the operations still pending on the socket; their handlers then run with an
    // error. The shutdown error is ignored because the socket may never have been connected.
    void closeStreams()
    {
        m_resolver.cancel();
        if (m_plain || m_secure) {
            beast::error_code ignored;
            lowestLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
            lowestLayer().close();
        }
    }

    // A cancel outranks a time-out, and both outrank the code passed in. Testing the request's
    // flag as well covers a cancel whose posted abort() has not run yet, so an error arriving in
    // between is still reported as canceled.
    void fail(HttpErrorCode code, std::string message)
    {
        auto response = std::make_shared<HttpResponse>();
        if (m_aborted || m_request->cancel) {
            response->errorCode = HttpErrorCode::Cancelled;
            response->errorMsg = "canceled";
        } else if (m_timedOut) {
            response->errorCode = HttpErrorCode::Timeout;
            response->errorMsg = fmt::format("{} {}:{} timed out", m_phase == Phase::Connecting ? "connecting to" : "the response of",
                                             m_url.host, m_url.port);
        } else {
            response->errorCode = code;
            response->errorMsg = std::move(message);
        }
        finish(response);
    }

    // The flag is set first, so a second call, such as an abort() posted before the end, does
    // nothing. While the service is stopping, the transfer is cleaned up but its callback is not
    // called.
    void finish(const HttpResponsePtr& response)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.disarm();
        closeStreams();
        m_request->setAbortHandler(nullptr);
        m_service.untrack(this);
        if (m_service.isStopping())
            return;
        // Moved to a local so that what the callback captured is released after the call, even if
        // pending completions keep the transfer alive longer. The call comes last, when the
        // transfer's own state is already settled.
        auto onResponse = std::move(m_onResponse);
        if (onResponse)
            onResponse(response);
    }

    // Used only to word the time-out message. Connecting also covers name resolution and the TLS
    // handshake.
    enum class Phase
    {
        Connecting,
        Transferring,
    };

    // The head, a chunk's header line or the trailer must fit with one read beside it.
    static constexpr size_t HEADER_LIMIT = 64 * 1024;
    static constexpr size_t READ_BUFFER_LIMIT = 2 * HEADER_LIMIT;

    HttpService& m_service;
    std::weak_ptr<HttpService> m_owner;
    HttpRequestPtr m_request;
    HttpClient::ResponseCallback m_onResponse;
    tcp::resolver m_resolver;
    httpdetail::StepTimer m_timer;
    // hop() fills exactly one of these two, and the other members test m_secure to tell which.
    std::optional<beast::tcp_stream> m_plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_secure;
    beast::flat_buffer m_buffer{ READ_BUFFER_LIMIT };
    http::request<http::string_body> m_message;
    std::optional<http::response_parser<ResponseBody>> m_parser;

    Url m_url;
    http::verb m_verb;
    HttpHeaders m_headers;
    std::string m_body;
    int m_redirects{ 0 };
    Phase m_phase{ Phase::Connecting };
    bool m_aborted{ false };
    bool m_timedOut{ false };
    bool m_finished{ false };
};

// Halves the limit while the half still holds the needed bytes and is not below MIN_BODY_CAPACITY.
// With a limit of 1000 and a minimum of at most 250, 200 bytes give 250, 260 give 500 and 600 give
// 1000. A need above the limit is returned unchanged, so the result always suffices.
size_t HttpClient::growBodyCapacity(size_t needed, uint64_t limit)
{
    size_t capacity = static_cast<size_t>(limit);
    while (capacity / 2 >= needed && capacity / 2 >= MIN_BODY_CAPACITY)
        capacity /= 2;
    return std::max(capacity, needed);
}

// The gate is shared by all clients of the process. An empty one lets the steps run directly
// again.
void HttpClient::setStepGate(StepGate gate)
{
    std::lock_guard lock(s_stepGateMutex);
    s_stepGate = std::move(gate);
}

HttpClient::HttpClient(const std::string& extraCaFile) : m_service(std::make_shared<HttpService>(extraCaFile)) {}

HttpClient::~HttpClient() { m_service->shutdown(); }

void HttpClient::stop() { m_service->stop(); }

// Checks nothing: a bad URL or verb is reported through the response callback once the request is
// performed.
HttpRequestPtr HttpClient::createRequest(const std::string& url, const std::string& verb) const
{
    auto request = std::make_shared<HttpRequest>();
    request->url = url;
    request->verb = verb;
    return request;
}

// Returns false, without ever calling onResponse, for a null request or a stopping service. True
// means only that the transfer is queued; post() does not run it inside this call, so the callback
// cannot come before the return. Verb, headers and body are copied here, while the URL, time-outs
// and limits are read from the request later and should not be changed while it runs.
bool HttpClient::performRequest(const HttpRequestPtr& request, ResponseCallback onResponse)
{
    if (!request || m_service->isStopping())
        return false;
    auto transfer = std::make_shared<HttpTransfer>(*m_service, request, std::move(onResponse));
    // The queued task owns the transfer but refers to the service weakly, so waiting work does not
    // keep the service alive.
    net::post(m_service->context(), [transfer, service = std::weak_ptr<HttpService>(m_service)] { transfer->start(service); });
    return true;
}
