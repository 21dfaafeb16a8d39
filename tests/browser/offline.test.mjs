// With no network at all, the pages work as they do on a connected machine: htmx comes
// from morvek itself, and nothing on them asks another site for anything.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  MORVEK_URL, Session, expectHtml, expectText, openSection, openStartPage, screenshot, selectEndpoint,
} from './lib/harness.mjs';

const MODEL = 'mistral:7b';
const PIECES = ['Работает', ' и без', ' сети.'];
// Where a page would fetch htmx from if it did not carry it.
const CDN = 'https://unpkg.com/htmx.org@1.9.10';

describe('with no network', () => {
  let s;
  before(async () => {
    s = await Session.start({ fake: true, script: { models: [MODEL], pieces: PIECES } });
    await selectEndpoint(s.fake.url, MODEL);
  });
  after(() => s?.close());

  it('the browser reaches nothing beyond this machine, but morvek itself', { timeout: 30_000 }, async () => {
    const context = await s.browser.newContext();
    try {
      await assert.rejects((await context.newPage()).goto(CDN), /net::ERR_/, 'the CDN answered');
      assert.ok(s.proxy.targets.includes('unpkg.com:443'),
                `the request went around the refusing proxy, which saw only ${s.proxy.targets}`);
      const res = await (await context.newPage()).goto(`${MORVEK_URL}/htmx.min.js`);
      assert.equal(res.status(), 200);
    } finally {
      await context.close();
    }
  });

  it('the page loads htmx from morvek, and the badge and the buttons work', { timeout: 30_000 },
     () => s.run('offline', async (page) => {
    const scripts = [];
    page.on('response', (res) => {
      if (res.request().resourceType() === 'script') scripts.push(`${res.status()} ${res.url()}`);
    });
    await openStartPage(page);
    assert.deepEqual(scripts, [`200 ${MORVEK_URL}/htmx.min.js`]);
    await expectText(page, '#model-badge', `Ollama: online Модель: ${MODEL}`, { squash: true });

    await page.locator('#top-bar').getByRole('button', { name: 'Задачи', exact: true }).click();
    await expectHtml(page, '#content', '<h2>Задачи</h2><p>Пока пусто.</p>');
    await openSection(page, 'LLM Console', 'LLM Console');
    await page.locator('#content textarea[name="prompt"]').fill('Есть тут сеть?');
    await page.getByRole('button', { name: 'Отправить', exact: true }).click();
    await expectText(page, '#llm-output pre', PIECES.join(''));
    await openSection(page, 'LLM History', 'LLM History');
    await expectText(page, '#content ul > li pre', 'Есть тут сеть?');
    await screenshot(page, 'offline-1-history');
  }, { intercept: false }));
});
