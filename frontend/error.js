(() => {
  'use strict';

  // Everything the page shows comes from its own address, written by the window shell; each
  // value is set as text, never parsed as markup.
  const params = new URLSearchParams(window.location.search);
  const param = (name) => params.get(name) || '';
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

  // Only a web address is tried again: anything else stays on the page as text.
  const address = param('address');
  setText('errorAddress', address);
  let target = null;
  try {
    const parsed = new URL(address);
    if (parsed.protocol === 'https:' || parsed.protocol === 'http:') {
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
  const delayText = params.get('delay');
  if (delayText === null || !/^\d{1,4}$/.test(delayText)) {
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
