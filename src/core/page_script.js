
(function () {
  'use strict';

  Object.defineProperty(window, '__ZELVARA_DESKTOP__', { value: true, configurable: false });
  Object.defineProperty(window, '__ZELVARA_TARGET_URL__', {
    value: "{{TARGET_URL}}",
    configurable: false,
  });
  Object.defineProperty(window, '__ZELVARA_DESKTOP_VERSION__', {
    value: "{{VERSION}}",
    configurable: false,
  });
  Object.defineProperty(window, '__ZELVARA_DESKTOP_PLATFORM__', {
    value: "{{PLATFORM}}",
    configurable: false,
  });

  function normalizeHost(host) {
    return String(host || '').replace(/^www\./i, '').toLowerCase();
  }

  // The program's own pages are exactly the origins the shell serves itself: its custom scheme
  // (empty where it has none) or one of its local asset origins (space-separated; none where
  // the text is empty).
  var localProtocol = "{{LOCAL_PROTOCOL}}";
  var localOrigins = "{{LOCAL_ORIGINS}}";

  // Nothing here may throw into the page: a document that lacks something (an XML root without
  // dataset, no head) is skipped where it lacks it.
  window.addEventListener('DOMContentLoaded', function () {
    try {
      markDocument();
    } catch (error) {
      // The page's document does not support the marks; it keeps its own cursors.
    }
  }, { once: true });

  function markDocument() {
    var appHost = normalizeHost("{{APP_HOST}}");
    var currentHost = normalizeHost(window.location.hostname);
    var isLocalShell =
      (localProtocol !== '' && window.location.protocol === localProtocol) ||
      (localOrigins !== '' && localOrigins.split(' ').indexOf(window.location.origin) !== -1) ||
      window.location.href === 'about:blank';
    if (!isLocalShell && currentHost !== appHost) {
      return;
    }

    var root = document.documentElement;
    if (root && root.dataset) {
      root.dataset.zelvaraDesktop = '1';
      root.dataset.zelvaraDesktopPlatform = "{{PLATFORM}}";
    }

    if (document.getElementById('zelvara-desktop-cursor-style')) {
      return;
    }
    var style = document.createElement('style');
    style.id = 'zelvara-desktop-cursor-style';
    style.textContent = `
html[data-zelvara-desktop="1"],
html[data-zelvara-desktop="1"] body {
  cursor: url("{{ARROW_CURSOR}}") 3 2, default;
}
html[data-zelvara-desktop="1"] :is(a[href], button, [role="button"], label[for], select, input[type="button"], input[type="submit"], input[type="checkbox"], input[type="radio"], [data-action], [data-clickable="true"], .clickable, .cursor-pointer) {
  cursor: url("{{HAND_CURSOR}}") 9 2, pointer !important;
}
html[data-zelvara-desktop="1"] :is(button:disabled, input:disabled, select:disabled, [aria-disabled="true"], [data-disabled="true"]) {
  cursor: not-allowed !important;
}
html[data-zelvara-desktop="1"] :is([draggable="true"], [data-drag-handle], .drag-handle, .sortable-handle) {
  cursor: grab !important;
}
html[data-zelvara-desktop="1"] :is([draggable="true"], [data-drag-handle], .drag-handle, .sortable-handle):active {
  cursor: grabbing !important;
}
html[data-zelvara-desktop="1"] :is(input[type="text"], input[type="search"], input[type="email"], input[type="password"], input[type="number"], input[type="tel"], input[type="url"], textarea, [contenteditable="true"]) {
  cursor: text !important;
}
`;
    var parent = document.head || document.documentElement;
    if (parent && typeof parent.appendChild === 'function') {
      parent.appendChild(style);
    }
  }

  // Links with target="_blank" are left to the engine: its new-window request is refused and
  // its address handed to the system's default handler, and the page in the window never starts
  // to unload (no beforeunload prompt over unsaved work, no pagehide) for a link that opens
  // elsewhere.
})();
