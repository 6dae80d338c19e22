#include "shell/desktop/page_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/assets/app_origin.h"

namespace kelvora {
namespace {

// A text as a JavaScript string literal (JSON's string form is one).
std::string JsString(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace

// The references are taken before any page script runs, so a page cannot redirect the
// bridge's messages or replies by replacing globals later. The token lives in the closure
// only: nothing the page can reach holds it, and every message is a fresh object literal,
// so no setter or prototype of the page's sees it.
std::string BridgeScript(std::string_view page_token) {
  return R"js((() => {
  'use strict';
  const token = )js" +
         JsString(page_token) + R"js(;
  const handler = window.webkit.messageHandlers[)js" +
         JsString(kBridgeHandlerName) + R"js(];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Promise_ = Promise;
  const messageOf = (error) =>
    error !== null && typeof error === 'object' && typeof error.message === 'string'
      ? error.message
      : String(error);
  let lastId = 0;

  function invoke(command, args) {
    const id = ++lastId;
    return new Promise_((resolve, reject) => {
      // Arguments travel as JSON: written here, so that what cannot be written (a cycle, a
      // BigInt) is refused at once instead of being lost on the way to the host.
      let sent;
      try {
        const text = stringify(args === undefined ? {} : args);
        sent = post({ token, id, command, args: text === undefined ? null : parse(text) });
      } catch (error) {
        reject(messageOf(error));
        return;
      }
      sent.then(
        (text) => {
          let answer;
          try {
            answer = parse(text);
          } catch (error) {
            reject('The host sent an answer that is not JSON.');
            return;
          }
          if (answer === null || typeof answer !== 'object' || answer.id !== id) {
            reject('The host answered a different call.');
          } else if (answer.ok === true) {
            resolve(answer.result);
          } else {
            reject(typeof answer.error === 'string' ? answer.error : String(answer.error));
          }
        },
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
