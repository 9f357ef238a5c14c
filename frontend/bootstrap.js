(() => {
  'use strict';

  const status = document.getElementById('startupStatus');
  const setStatus = (text) => {
    if (status) {
      status.textContent = text;
    }
  };

  const target = String(window.__ZELVARA_TARGET_URL__ || '').trim();
  const isHttps = /^https:\/\//i.test(target);
  const isLoopbackHttp = /^http:\/\/(?:localhost|127\.0\.0\.1)(?::\d+)?(?:\/|$)/i.test(target);
  if (!isHttps && !isLoopbackHttp) {
    setStatus('Не удалось определить адрес сервера.');
    return;
  }

  try {
    const parsed = new URL(target);
    setStatus(`Подключаемся к ${parsed.host}…`);
  } catch {
    setStatus('Подключаемся к серверу…');
  }

  // A replacement, so that going back never returns to this page.
  window.setTimeout(() => {
    try {
      window.location.replace(target);
    } catch {
      // An address the engine cannot navigate to leaves the page as it is.
    }
  }, 120);
})();
