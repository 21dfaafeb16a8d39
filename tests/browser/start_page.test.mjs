// The start page as a visitor meets it: its first content, the badge that asks for
// the status at once and then every five seconds, and the six section buttons.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  MORVEK_URL, Session, eventually, expectHtml, expectText, openStartPage, screenshot, selectEndpoint,
} from './lib/harness.mjs';

const MODEL = 'llama3:8b';

describe('the start page', () => {
  let s;
  before(async () => {
    s = await Session.start({ fake: true });
    await selectEndpoint(s.fake.url, MODEL);
  });
  after(() => s?.close());

  it('is opened in the browser when morvek starts', async () => {
    assert.ok(await eventually(() => s.morvek.openedAddresses().length > 0, 3000), 'xdg-open never ran');
    assert.deepEqual(s.morvek.openedAddresses(), [MORVEK_URL]);
  });

  it('shows its first content, then asks for the status at load and again 5 s later',
     { timeout: 30_000 }, () => s.run('start-page', async (page) => {
    const statusAt = [];
    page.on('request', (req) => {
      if (new URL(req.url()).pathname === '/api/llm/status') {
        statusAt.push({ at: performance.now(), hx: req.headers()['hx-request'] });
      }
    });
    // The first status answer waits until the page's own first content has been seen.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let heldOne = false;
    await page.route('**/api/llm/status', async (route) => {
      if (!heldOne) {
        heldOne = true;
        await released;
      }
      await route.continue();
    });

    let loadedAt;
    page.once('domcontentloaded', () => { loadedAt = performance.now(); });
    await openStartPage(page);
    assert.ok(await eventually(() => statusAt.length >= 1, 3000), 'no status request after the load');
    await expectText(page, 'title', 'morvek — Developer Assistant');
    await expectText(page, '#content', 'Выбери раздел вверху.');
    await expectText(page, '#model-badge', 'Текущая модель: —');
    await expectText(page, '#model-badge strong', '—');
    await screenshot(page, 'start-1-first-content');
    release();

    await expectText(page, '#model-badge', `Ollama: online Модель: ${MODEL}`, { squash: true });
    await expectText(page, '#model-badge strong', MODEL);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#model-badge span')).color),
                 'rgb(19, 115, 51)', 'the online badge is not green');
    await screenshot(page, 'start-2-online');

    assert.ok(await eventually(() => statusAt.length >= 2, 8000), 'no second status request within 8 s');
    const first = statusAt[0].at - loadedAt;
    const gap = statusAt[1].at - statusAt[0].at;
    assert.ok(first < 1500, `first status request ${Math.round(first)} ms after the page loaded; want at load`);
    assert.ok(gap > 4000 && gap < 7000,
              `second status request ${Math.round(gap)} ms after the first; want about 5000`);
    assert.deepEqual(statusAt.slice(0, 2).map((r) => r.hx), ['true', 'true'], 'status polls are htmx requests');
  }));

  it('swaps each section into the content area', { timeout: 30_000 }, () => s.run('sections', async (page) => {
    const sections = [
      { label: 'Статистика', path: '/api/stats', html: '<h2>Статистика</h2><p>Пока пусто.</p>' },
      { label: 'Задачи', path: '/api/tasks', html: '<h2>Задачи</h2><p>Пока пусто.</p>' },
      { label: 'AI_NOTES.md', path: '/api/notes', html: '<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>' },
      {
        label: 'LLM Console', path: '/api/llm/console', heading: 'LLM Console',
        check: async () => {
          await expectText(page, '#content p strong', MODEL);
          await expectText(page, '#llm-output', 'Ожидание ответа...');
          assert.equal(await page.locator('#content form textarea[name="prompt"]').count(), 1, 'no prompt field');
        },
      },
      {
        label: 'LLM Models', path: '/api/llm/models', heading: 'Подключение к Ollama',
        check: async () => {
          const input = page.locator('#content form input[name="host"]');
          assert.equal(await input.getAttribute('placeholder'), 'http://127.0.0.1:11434');
          assert.equal(await input.inputValue(), '');
        },
      },
      { label: 'LLM History', path: '/api/llm/history', html: '<h2>LLM History</h2><p>Пока пусто.</p>' },
    ];
    await openStartPage(page);
    for (const [i, section] of sections.entries()) {
      try {
        const answered = page.waitForResponse((res) => new URL(res.url()).pathname === section.path);
        await page.locator('#top-bar').getByRole('button', { name: section.label, exact: true }).click();
        const res = await answered;
        assert.equal(res.request().headers()['hx-request'], 'true', 'the button did not send an htmx request');
        if (section.html) await expectHtml(page, '#content', section.html);
        else await expectText(page, '#content h2', section.heading);
        await section.check?.();
        assert.equal(page.url(), `${MORVEK_URL}/`, 'the page navigated instead of swapping');
        await screenshot(page, `section-${i + 1}-${section.path.split('/').pop()}`);
      } catch (e) {
        e.message = `section "${section.label}": ${e.message}`;
        throw e;
      }
    }
  }));
});
