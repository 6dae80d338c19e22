// Test page script: records what the page saw of the host when its own scripts began.
window.fixture = {
  bridgeAtPageStart: typeof (window.kelvora && window.kelvora.invoke),
};
const root = document.getElementById('root');
root.innerHTML =
  '<h1>Kelvora Desktop test page</h1><p>Served from the embedded asset set.</p>' +
  '<img id="mark" src="/kelvora-mark.png" alt="mark" width="64" height="64">';
