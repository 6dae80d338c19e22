#include "shell/desktop/page_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/assets/app_origin.h"

namespace kelvora {
namespace {

// A text as a JavaScript string literal (JSON's string form is one).
std::string JsString(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace

// The references are taken before any page script runs, so a page cannot redirect the
// bridge's calls or answers by replacing globals later. The token lives in the closure only:
// nothing the page can reach holds it. The envelope is written as text here, never as an
// object, and the request's options object has no prototype, so no getter, setter or toJSON
// of the page's is ever handed an object that holds the token.
std::string BridgeScript(std::string_view page_token) {
  return R"js((() => {
  'use strict';
  const token = )js" +
         JsString(page_token) + R"js(;
  const address = )js" +
         JsString(HostCallUrl()) + R"js(;
  const send = window.fetch.bind(window);
  const apply = Reflect.apply;
  const textOf = Response.prototype.text;
  const statusOf = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Promise_ = Promise;
  const messageOf = (error) =>
    error !== null && typeof error === 'object' && typeof error.message === 'string'
      ? error.message
      : String(error);
  // A member of the envelope as JSON text; what JSON has no text for (a function) is null.
  const jsonOf = (value) => {
    const text = stringify(value);
    return text === undefined ? 'null' : text;
  };
  let lastId = 0;

  function invoke(command, args) {
    const id = ++lastId;
    return new Promise_((resolve, reject) => {
      // Arguments travel as JSON: written here, so that what cannot be written (a cycle, a
      // BigInt) is refused at once instead of being lost on the way to the host.
      let sent;
      try {
        const body = '{"token":' + stringify(token) + ',"id":' + id + ',"command":' +
          jsonOf(command) + ',"args":' + jsonOf(args === undefined ? {} : args) + '}';
        sent = send(address, { __proto__: null, method: 'POST', body });
      } catch (error) {
        reject(messageOf(error));
        return;
      }
      const settle = (status, text) => {
        let answer;
        try {
          answer = parse(text);
        } catch (error) {
          reject('The host sent an answer that is not JSON.');
          return;
        }
        if (answer === null || typeof answer !== 'object') {
          reject('The host sent an answer that is not JSON.');
        } else if (status !== 200) {
          // Refused before it reached a command: the host's message.
          reject(typeof answer.error === 'string' ? answer.error : 'The host refused the call.');
        } else if (answer.id !== id) {
          reject('The host answered a different call.');
        } else if (answer.ok === true) {
          resolve(answer.result);
        } else {
          reject(typeof answer.error === 'string' ? answer.error : String(answer.error));
        }
      };
      sent.then(
        (response) =>
          apply(textOf, response, []).then(
            (text) => settle(apply(statusOf, response, []), text),
            (error) => reject(messageOf(error))),
        (error) => reject(messageOf(error)));
    });
  }

  Object.defineProperty(window, )js" +
         JsString(kBridgeGlobalName) + R"js(, {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
)js";
}

std::string LinkScript(std::string_view page_token) {
  return R"js((() => {
  'use strict';
  const token = )js" +
         JsString(page_token) + R"js(;
  const opener = window.webkit.messageHandlers[)js" +
         JsString(kOpenerHandlerName) + R"js(];
  const post = opener.postMessage.bind(opener);
  const URL_ = URL;
  const systemSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    let anchor = null;
    for (const node of path) {
      if (node && node.nodeName === 'A') {
        anchor = node;
        break;
      }
    }
    if (anchor === null || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL_(anchor.href);
    } catch (error) {
      return;
    }
    if (!systemSchemes.includes(url.protocol)) return;
    event.preventDefault();
    try {
      post({ token, url: url.href }).catch(() => {});
    } catch (error) {
      // Refusals are ignored: the click then simply does nothing.
    }
  });
})();
)js";
}

}  // namespace kelvora
