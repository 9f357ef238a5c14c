(() => {
  'use strict';

  // Everything the page shows and does comes from the data the window shell wrote into the
  // document as it served it, never from the page's address; each value is set as text, never
  // parsed as markup.
  let data = {};
  try {
    const parsed = JSON.parse(document.getElementById('errorData')?.textContent || '{}');
    if (parsed && typeof parsed === 'object') {
      data = parsed;
    }
  } catch {
    data = {};
  }
  const param = (name) => (typeof data[name] === 'string' ? data[name] : '');
  const setText = (id, value) => {
    const element = document.getElementById(id);
    if (element && value) {
      element.textContent = value;
    }
  };

  const lang = param('lang');
  if (/^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$/.test(lang)) {
    document.documentElement.lang = lang.replace('_', '-');
  }
  setText('errorTitle', param('title'));
  setText('errorReason', param('reason'));
  setText('retryButton', param('retry'));
  setText('errorAddress', param('address'));

  // The page goes only where the shell sends it: a web address, or a page of its own origin.
  let target = null;
  try {
    const parsed = new URL(param('target'));
    if (
      parsed.protocol === 'https:' ||
      parsed.protocol === 'http:' ||
      (parsed.protocol === window.location.protocol && parsed.host === window.location.host)
    ) {
      target = parsed.href;
    }
  } catch {
    target = null;
  }

  const button = document.getElementById('retryButton');
  const next = document.getElementById('errorNext');
  const showNext = (text) => {
    if (next && text) {
      next.textContent = text;
      next.hidden = false;
    }
  };

  let timer = 0;
  // A replacement, so that the page leaves no entry of its own in the history.
  const retry = () => {
    window.clearInterval(timer);
    showNext(param('trying'));
    window.location.replace(target);
  };
  if (!button) {
    return;
  }
  if (target === null) {
    button.disabled = true;
    return;
  }
  button.addEventListener('click', retry);

  // With a delay the next line counts down to the next try (its %s is the time left);
  // without one it is shown as it is and only the window shell or the user tries again.
  const template = param('next');
  const delayText = param('delay');
  if (!/^\d{1,4}$/.test(delayText)) {
    if (!template.includes('%s')) {
      showNext(template);
    }
    return;
  }
  const due = Date.now() + Number(delayText) * 1000;
  const tick = () => {
    const left = Math.max(0, Math.ceil((due - Date.now()) / 1000));
    if (left === 0) {
      retry();
      return;
    }
    const clock = `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
    showNext(template.includes('%s') ? template.replace('%s', () => clock) : '');
  };
  timer = window.setInterval(tick, 250);
  tick();
})();
